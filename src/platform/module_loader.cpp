#include "platform/module_loader.hpp"

#include "platform/paths.hpp"

#include <dlfcn.h>

namespace platform {

std::expected<void*, ModuleFailure> module_entry_beside_executable(std::string_view file_name, const char* symbol) {
    const auto executable = executable_path();
    if (!executable) return std::unexpected(ModuleFailure{ModuleStep::locate, executable.error()});
    const auto module_path = executable->parent_path() / file_name;
    void* module = ::dlopen(module_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) return std::unexpected(ModuleFailure{ModuleStep::load, ::dlerror()});
    void* entry = ::dlsym(module, symbol);
    if (entry == nullptr) return std::unexpected(ModuleFailure{ModuleStep::find_entry, ::dlerror()});
    return entry;
}

}  // namespace platform
