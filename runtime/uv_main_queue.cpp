// The main queue on libuv: the loop Node.js runs on, with uv_async for work
// posted from other threads, uv_timer for delays and uv_poll for descriptors.
#include <fcntl.h>
#include <uv.h>

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "runtime/main_queue.h"

namespace orvane {
namespace {

class UvMainQueue final : public MainQueue {
 public:
  UvMainQueue();
  ~UvMainQueue() override;

  void post(Work work) override;
  Id after(std::chrono::milliseconds delay, Work work) override;
  Id every(std::chrono::milliseconds period, Work work) override;
  void cancel(Id id) override;
  std::chrono::milliseconds now() const override {
    return std::chrono::milliseconds(uv_now(&loop_));
  }
  Id watch(int fd, unsigned events, OnEvents onEvents) override;
  void setEvents(Id watch, unsigned events) override;
  int run() override;
  void terminate() override;

 private:
  // A libuv handle owned by the queue. libuv frees nothing itself: a handle is
  // closed, and its memory released in the close callback.
  struct Handle {
    enum class Kind { timer, poll } kind;
    Work work;          // a timer's
    OnEvents onEvents;  // a watch's
    bool repeating = false;
    union {
      uv_timer_t timer;
      uv_poll_t poll;
    } uv;

    uv_handle_t* base() { return reinterpret_cast<uv_handle_t*>(&uv); }
  };

  static void onAsync(uv_async_t* async);
  static void onTimer(uv_timer_t* timer);
  static void onPoll(uv_poll_t* poll, int status, int events);
  static UvMainQueue& of(uv_handle_t* handle) {
    return *static_cast<UvMainQueue*>(handle->loop->data);
  }
  static Id idOf(uv_handle_t* handle) {
    return static_cast<Id>(reinterpret_cast<uintptr_t>(handle->data));
  }
  bool onMainThread() const { return std::this_thread::get_id() == mainThread_; }
  void drain();
  Id addHandle(std::unique_ptr<Handle> handle);

  uv_loop_t loop_;
  uv_async_t async_;
  const std::thread::id mainThread_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::deque<Work> pending_;
  bool stopped_ = false;
  Id nextId_ = 1;
  std::unordered_map<Id, std::unique_ptr<Handle>> handles_;
};

UvMainQueue::UvMainQueue() {
  if (uv_loop_init(&loop_) != 0 || uv_async_init(&loop_, &async_, &UvMainQueue::onAsync) != 0) {
    std::abort();  // only fails when the process is out of descriptors at start-up
  }
  loop_.data = this;
}

UvMainQueue::~UvMainQueue() {
  for (auto& [id, handle] : handles_) {
    handle->base()->data = nullptr;
    uv_close(handle->base(), nullptr);
  }
  uv_close(reinterpret_cast<uv_handle_t*>(&async_), nullptr);
  uv_run(&loop_, UV_RUN_NOWAIT);  // lets the close callbacks run
  handles_.clear();
  uv_loop_close(&loop_);
}

void UvMainQueue::post(Work work) {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    pending_.push_back(std::move(work));
  }
  uv_async_send(&async_);
}

void UvMainQueue::onAsync(uv_async_t* async) {
  of(reinterpret_cast<uv_handle_t*>(async)).drain();
}

void UvMainQueue::drain() {
  // uv_async_send coalesces wake-ups, so take whatever is there, one item at a
  // time: work may post more work, which then runs behind what is queued.
  for (;;) {
    Work work;
    {
      std::lock_guard lock(mutex_);
      if (pending_.empty()) return;
      work = std::move(pending_.front());
      pending_.pop_front();
    }
    work();
    std::lock_guard lock(mutex_);
    if (stopped_) return;
  }
}

void UvMainQueue::terminate() {
  post([this] {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
      pending_.clear();
    }
    uv_stop(&loop_);
  });
}

int UvMainQueue::run() {
  assert(onMainThread());
  uv_run(&loop_, UV_RUN_DEFAULT);
  return 0;
}

MainQueue::Id UvMainQueue::addHandle(std::unique_ptr<Handle> handle) {
  const Id id = nextId_++;
  handle->base()->data = reinterpret_cast<void*>(static_cast<uintptr_t>(id));
  handles_.emplace(id, std::move(handle));
  return id;
}

void UvMainQueue::onTimer(uv_timer_t* timer) {
  auto& self = of(reinterpret_cast<uv_handle_t*>(timer));
  const Id id = idOf(reinterpret_cast<uv_handle_t*>(timer));
  auto found = self.handles_.find(id);
  if (found == self.handles_.end()) return;
  // The work may cancel this very timer; keep it alive meanwhile.
  Work work = found->second->work;
  if (!found->second->repeating) self.cancel(id);
  work();
}

MainQueue::Id UvMainQueue::after(std::chrono::milliseconds delay, Work work) {
  assert(onMainThread());
  auto handle = std::make_unique<Handle>();
  handle->kind = Handle::Kind::timer;
  handle->work = std::move(work);
  uv_timer_init(&loop_, &handle->uv.timer);
  uv_timer_t* timer = &handle->uv.timer;
  const Id id = addHandle(std::move(handle));
  uv_timer_start(timer, &UvMainQueue::onTimer, static_cast<uint64_t>(std::max<int64_t>(0, delay.count())), 0);
  return id;
}

MainQueue::Id UvMainQueue::every(std::chrono::milliseconds period, Work work) {
  const Id id = after(period, std::move(work));
  Handle& handle = *handles_.at(id);
  handle.repeating = true;
  uv_timer_set_repeat(&handle.uv.timer, static_cast<uint64_t>(std::max<int64_t>(0, period.count())));
  return id;
}

static int uvEvents(unsigned events) {
  int uv = UV_DISCONNECT;
  if (events & MainQueue::readable) uv |= UV_READABLE;
  if (events & MainQueue::writable) uv |= UV_WRITABLE;
  return uv;
}

void UvMainQueue::onPoll(uv_poll_t* poll, int status, int events) {
  auto& self = of(reinterpret_cast<uv_handle_t*>(poll));
  auto found = self.handles_.find(idOf(reinterpret_cast<uv_handle_t*>(poll)));
  if (found == self.handles_.end()) return;
  unsigned happened = 0;
  // An error condition (a pipe whose reader has gone, say): libuv has stopped
  // the watch already.
  if (status < 0) happened |= hangup;
  if (events & UV_READABLE) happened |= readable;
  if (events & UV_WRITABLE) happened |= writable;
  if (events & UV_DISCONNECT) happened |= hangup;
  OnEvents onEvents = found->second->onEvents;  // may cancel its own watch
  onEvents(happened);
}

MainQueue::Id UvMainQueue::watch(int fd, unsigned events, OnEvents onEvents) {
  assert(onMainThread());
  auto handle = std::make_unique<Handle>();
  handle->kind = Handle::Kind::poll;
  handle->onEvents = std::move(onEvents);
  // uv_poll_init makes the descriptor non-blocking, for everyone who shares
  // it. A watch only polls, so the owner's mode is put back: standard output,
  // say, is written with blocking writes, which must wait for a slow reader
  // rather than fail.
  const int flags = fcntl(fd, F_GETFL);
  if (uv_poll_init(&loop_, &handle->uv.poll, fd) != 0) return 0;
  if (flags >= 0) fcntl(fd, F_SETFL, flags);
  uv_poll_t* poll = &handle->uv.poll;
  const Id id = addHandle(std::move(handle));
  if (uv_poll_start(poll, uvEvents(events), &UvMainQueue::onPoll) != 0) {
    cancel(id);
    return 0;
  }
  return id;
}

void UvMainQueue::setEvents(Id id, unsigned events) {
  assert(onMainThread());
  auto found = handles_.find(id);
  if (found == handles_.end() || found->second->kind != Handle::Kind::poll) return;
  uv_poll_start(&found->second->uv.poll, uvEvents(events), &UvMainQueue::onPoll);
}

void UvMainQueue::cancel(Id id) {
  assert(onMainThread());
  auto found = handles_.find(id);
  if (found == handles_.end()) return;
  Handle* handle = found->second.release();
  handles_.erase(found);
  if (handle->kind == Handle::Kind::timer) {
    uv_timer_stop(&handle->uv.timer);
  } else {
    uv_poll_stop(&handle->uv.poll);
  }
  handle->base()->data = handle;
  uv_close(handle->base(), [](uv_handle_t* h) { delete static_cast<Handle*>(h->data); });
}

}  // namespace

std::unique_ptr<MainQueue> makeMainQueue() { return std::make_unique<UvMainQueue>(); }

}  // namespace orvane
