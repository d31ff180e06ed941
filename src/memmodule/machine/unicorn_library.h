#pragma once
// The Unicorn engine's functions, loaded from its shared library when a
// machine is made instead of when the program starts: loading and
// relocating the engine costs every start of the command line some 15 ms,
// though only `call` and the skin ever run the emulated CPU. The library
// stays loaded while its holder lives.
#include <unicorn/unicorn.h>

namespace varomby {

class UnicornLibrary {
 public:
  // Loads the engine; Loaded() tells whether every function was found.
  UnicornLibrary();
  ~UnicornLibrary();
  UnicornLibrary(const UnicornLibrary&) = delete;
  UnicornLibrary& operator=(const UnicornLibrary&) = delete;

  bool Loaded() const { return loaded_; }

  // The engine's functions of the same names without the uc_ prefix; set
  // exactly when Loaded().
  decltype(&::uc_open) open = nullptr;
  decltype(&::uc_close) close = nullptr;
  decltype(&::uc_ctl) ctl = nullptr;
  decltype(&::uc_mem_map) mem_map = nullptr;
  decltype(&::uc_mem_unmap) mem_unmap = nullptr;
  decltype(&::uc_mem_read) mem_read = nullptr;
  decltype(&::uc_mem_write) mem_write = nullptr;
  decltype(&::uc_reg_read) reg_read = nullptr;
  decltype(&::uc_reg_write) reg_write = nullptr;
  decltype(&::uc_hook_add) hook_add = nullptr;
  decltype(&::uc_emu_start) emu_start = nullptr;
  decltype(&::uc_emu_stop) emu_stop = nullptr;
  decltype(&::uc_context_alloc) context_alloc = nullptr;
  decltype(&::uc_context_save) context_save = nullptr;
  decltype(&::uc_context_restore) context_restore = nullptr;
  decltype(&::uc_context_free) context_free = nullptr;

 private:
  void* handle_ = nullptr;
  bool loaded_ = false;
};

}  // namespace varomby
