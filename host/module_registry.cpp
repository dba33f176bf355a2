// Modules: registering them, loading them from shared objects, starting them,
// the cycle routines of the main loop, and shutting them down.
#include <dlfcn.h>

#include <chrono>
#include <cstring>
#include <string>

#include "host/core_state.h"
#include "host/internal.h"

namespace host {
namespace {

// Run a module's start routine; what it registered is taken back when it
// fails, so that no half-started module is called later.
void startWith(Host::State& s, PlainRoutine init) {
  const std::size_t modulesBefore = s.modules.size();
  const std::size_t routinesBefore = s.cycle.routines.size();
  try {
    core::ModuleCallScope scope(&s);
    init();
  } catch (...) {
    s.modules.resize(modulesBefore);
    s.cycle.routines.resize(routinesBefore);
    throw;
  }
  core::runDeferred();
}

}  // namespace

// Load a shared object and start the module in it through its one exported
// _INIT__ routine.
void Host::loadModule(const std::string& path) {
  // Without a slash dlopen would search the library path instead of the file.
  const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* reason = dlerror();
    throw StartupError("cannot load module " + path + ": " + (reason ? reason : "unknown error"));
  }
  for (void* loaded : state_->libraries) {
    if (loaded == library) {
      dlclose(library);
      throw StartupError(path + ": this module is loaded already");
    }
  }
  // Kept open until the host ends, whatever happens: a failed start may have
  // left routines of the module with other parts of the host.
  state_->libraries.push_back(library);

  const std::vector<std::string> names = core::exportedFunctions(file, "_INIT__");
  if (names.empty()) throw StartupError(path + ": the module exports no _INIT__ routine");
  if (names.size() > 1) {
    std::string list;
    for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
    throw StartupError(path + ": the module exports more than one _INIT__ routine: " + list);
  }
  void* symbol = dlsym(library, names.front().c_str());
  if (!symbol) throw StartupError(path + ": cannot find " + names.front());
  startWith(*state_, reinterpret_cast<PlainRoutine>(symbol));
}

// Start a module linked into the program.
void Host::startModule(PlainRoutine init) {
  if (!init) throw std::invalid_argument("startModule: no start routine");
  startWith(*state_, init);
}

int Host::moduleCount() const {
  return static_cast<int>(state_->modules.size());
}

// Every module's finish routine, once.
void Host::shutdown() {
  if (state_->shutDown) return;
  state_->shutDown = true;
  for (ModuleDescriptor* descriptor : state_->modules) {
    if (descriptor->finish) core::callModule([&] { descriptor->finish(); });
  }
  state_->deferred.clear();
}

}  // namespace host

// Register a module built against this host's interface; returns its number.
int16_t hostRegisterModule(ModuleDescriptor* descriptor, int version) {
  host::Host::State* s = host::core::state();
  if (!s) throw host::StartupError("a module registered itself while no host runs");
  if (!descriptor) throw host::StartupError("a module registered no descriptor");
  const std::string name(descriptor->menuName,
                         strnlen(descriptor->menuName, sizeof descriptor->menuName - 1));
  if (version != hostApiVersion) {
    throw host::StartupError("module \"" + name + "\" was built for host interface version " +
                             std::to_string(version) + "; this host has version " +
                             std::to_string(hostApiVersion));
  }
  if (s->modules.size() >= 32767) throw host::StartupError("too many modules");
  s->modules.push_back(descriptor);
  return static_cast<int16_t>(s->modules.size());
}

// Run a routine on every turn of the main loop.
void registerCycleRoutine(PlainRoutine routine) {
  host::Host::State* s = host::core::state();
  if (!s) return;
  if (!routine) {
    host::internal::warn("registerCycleRoutine: no routine given");
    return;
  }
  s->cycle.routines.push_back(routine);
}

// The host's routine for a descriptor slot: nothing to do.
void hostDefaultRoutine() {}

// The loop's clock in milliseconds.
int64_t loopMilliseconds() {
  const auto since = host::core::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}
