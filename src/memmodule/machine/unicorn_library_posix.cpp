// POSIX implementation of UnicornLibrary: the engine's shared library of
// the major version whose header the program was built with.
#include <dlfcn.h>

#include <string>

#include "memmodule/machine/unicorn_library.h"

namespace varomby {
namespace {

// Casts dlsym's untyped result to the member's own pointer type; false when the symbol is absent.
template <typename Function>
bool Find(void* handle, const char* name, Function& function) {
  function = reinterpret_cast<Function>(::dlsym(handle, name));
  return function != nullptr;
}

}  // namespace

UnicornLibrary::UnicornLibrary() {
  // The soname follows the header's major version; a major version of 2 gives "libunicorn.so.2".
  const std::string name = "libunicorn.so." + std::to_string(UC_API_MAJOR);
  // RTLD_NOW resolves every symbol at load, so a broken library fails here rather than
  // mid-emulation; RTLD_LOCAL keeps its symbols out of later lookups.
  handle_ = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) return;
  // The && chain stops at the first missing symbol; the handle stays open until the destructor
  // either way.
  loaded_ = Find(handle_, "uc_open", open) && Find(handle_, "uc_close", close) && Find(handle_, "uc_ctl", ctl) &&
            Find(handle_, "uc_mem_map", mem_map) && Find(handle_, "uc_mem_unmap", mem_unmap) &&
            Find(handle_, "uc_mem_read", mem_read) && Find(handle_, "uc_mem_write", mem_write) &&
            Find(handle_, "uc_reg_read", reg_read) && Find(handle_, "uc_reg_write", reg_write) &&
            Find(handle_, "uc_hook_add", hook_add) && Find(handle_, "uc_emu_start", emu_start) &&
            Find(handle_, "uc_emu_stop", emu_stop) && Find(handle_, "uc_context_alloc", context_alloc) &&
            Find(handle_, "uc_context_save", context_save) && Find(handle_, "uc_context_restore", context_restore) &&
            Find(handle_, "uc_context_free", context_free);
}

// The function pointers point into the library, so none may be called once it is closed.
UnicornLibrary::~UnicornLibrary() {
  if (handle_ != nullptr) ::dlclose(handle_);
}

}  // namespace varomby
