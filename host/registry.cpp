/*
 * Maps 32-bit handles to object pointers in one process-wide table, with a mutex held around each
 * access to it. The table does not own the objects, so whoever registers one must unregister it
 * before it is destroyed.
 */
#include "host/registry.h"

#include <mutex>
#include <unordered_map>

namespace {
struct Registry {
  std::mutex mutex;
  std::unordered_map<int32_t, TObject*> objects;
  int32_t next = 0x00010000;  // handles never look like small integers or zero
};
Registry& Reg() {
  static Registry r;
  return r;
}
}  // namespace

int32_t TkReportHandles::Register(TObject* obj) {
  Registry& r = Reg();
  std::lock_guard lock(r.mutex);
  int32_t h;
  // After INT32_MAX the counter restarts at 0x00010000, so handles still in use have to be
  // skipped.
  do {
    h = r.next;
    r.next = r.next == INT32_MAX ? 0x00010000 : r.next + 1;
  } while (h == 0 || r.objects.count(h));
  r.objects[h] = obj;
  return h;
}

void TkReportHandles::Unregister(int32_t handle) {
  Registry& r = Reg();
  std::lock_guard lock(r.mutex);
  r.objects.erase(handle);
}

TObject* TkReportHandles::Resolve(int32_t handle) {
  if (handle == 0) return nullptr;
  Registry& r = Reg();
  std::lock_guard lock(r.mutex);
  auto it = r.objects.find(handle);
  return it == r.objects.end() ? nullptr : it->second;
}
