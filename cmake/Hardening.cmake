# The hardening that Debian builds its packages with (dpkg-buildflags), for
# every target of the tree when VAROMBY_HARDEN is on (the release preset,
# from which the package is built): checked string and memory functions,
# stack protection, and a read-only relocation table bound at start.
if(VAROMBY_HARDEN)
  add_compile_options(-D_FORTIFY_SOURCE=2 -fstack-protector-strong)
  add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()
