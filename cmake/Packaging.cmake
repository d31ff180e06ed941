# The Debian package, built by CPack from what the install rules put in
# place: `cmake --build --preset release --target package`.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME varomby)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Varomby developers")
set(CPACK_PACKAGE_CONTACT ${VAROMBY_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "compare two files of equal length and list their differing bytes")
set(CPACK_PACKAGE_DESCRIPTION
  "Varomby compares two files of equal length byte by byte and lists every run
of differing bytes: its file offset, its virtual address inside a PE or ELF
image, and its bytes as hexadecimal text and as characters. A row's bytes
decode into x86 instructions, rows copy to the clipboard and the whole list
is written to a text log.

The package holds the Qt window program varomby and the command line
varomby-cli, which also prints the changes as instructions in context,
applies a comparison's JSON output to another copy of a file as a verified
patch, and calls an export of a 32-bit Windows DLL through its own
in-memory loader.")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VAROMBY_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt's own Chinese texts, so that the window's standard dialogs (file
# dialogs, message box buttons) speak the language of its own texts.
# The emulator's library is loaded when `call` or the skin first needs it,
# so the linked libraries that dpkg-shlibdeps reads do not name it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-translations-l10n, libunicorn2")
# The completion of varomby-cli works once bash-completion is installed.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion")
# The window's texts are Chinese: without a CJK font they draw as boxes.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk | fonts-wqy-microhei | fonts-wqy-zenhei")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
