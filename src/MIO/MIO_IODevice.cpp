// Registry of the I/O device kinds.
#include "MIO/MIO_IODevice.h"

#include <map>
#include <mutex>

#include "MIO/MIO_NoDestructor.h"

namespace {

struct Registry {
  std::mutex lock;
  std::map<std::string, MIO_IODevice::InstanceFn> map;
};

// Built on first use, so that registrations from static objects of other files find it.
Registry& TheRegistry() {
  static MIO_NoDestructor<Registry> registry;
  return *registry;
}

}  // namespace

void MIO_IODevice::registerDeviceMap(const IODeviceDesc& desc) {
  if (desc.io_module_name == nullptr) return;
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  r.map[desc.io_module_name] = desc.getInstance;
}

MIO_IODevice* MIO_IODevice::getIODeviceByIOModuleName(const std::string& name) {
  InstanceFn fn = nullptr;
  {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.map.find(name);
    if (it == r.map.end()) return nullptr;
    fn = it->second;
  }
  return fn != nullptr ? fn() : nullptr;
}
