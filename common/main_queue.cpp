/*
 * Runs work on one libuv loop thread. post may be called from any thread: it queues work under the
 * mutex and wakes the loop through the async handle, whose callback drains the queue in order.
 * Timers and descriptor watches are Handle records kept in handles_ by id, and libuv callbacks
 * look that id up, so a cancelled id finds nothing. handles_ is used without the lock, so those
 * calls belong on the loop thread. terminate posts work that empties the queue and stops run.
 */
#include "common/main_queue.h"

#include <uv.h>

#include <cstdlib>

namespace orvane {

// A libuv handle owned by the queue. libuv frees nothing itself: a handle is
// closed, and its memory released in the close callback.
struct MainQueue::Handle {
  // Tells cancel which stop call fits the union member in use.
  enum class Kind { timer, poll } kind;
  Work work;
  bool repeating = false;
  union {
    uv_timer_t timer;
    uv_poll_t poll;
  } uv;

  // Both libuv handle types begin with the common handle fields, so the union's address serves as
  // a uv_handle_t for close and data.
  uv_handle_t* base() { return reinterpret_cast<uv_handle_t*>(&uv); }
};

MainQueue::MainQueue() : loop_(new uv_loop_t), async_(new uv_async_t) {
  if (uv_loop_init(loop_) != 0 || uv_async_init(loop_, async_, &MainQueue::onAsync) != 0) {
    std::abort();  // only fails when the process is out of descriptors at start-up
  }
  // onAsync gets the queue back from this field.
  async_->data = this;
}

MainQueue::~MainQueue() {
  for (auto& [id, handle] : handles_) {
    uv_close(handle->base(), nullptr);
  }
  uv_close(reinterpret_cast<uv_handle_t*>(async_), nullptr);
  // Running once without waiting lets the close callbacks finish before the records are freed and
  // the loop is closed.
  uv_run(loop_, UV_RUN_NOWAIT);  // lets the close callbacks run
  handles_.clear();
  uv_loop_close(loop_);
  delete async_;
  delete loop_;
}

void MainQueue::post(Work work) {
  {
    std::lock_guard lock(mutex_);
    // Once terminate's work has run, new work is dropped.
    if (stopped_) return;
    pending_.push_back(std::move(work));
  }
  uv_async_send(async_);
}

void MainQueue::onAsync(uv_async_s* async) { static_cast<MainQueue*>(async->data)->drain(); }

void MainQueue::drain() {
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
    // Ends the drain as soon as terminate's work has set stopped_.
    if (stopped_) return;
  }
}

void MainQueue::terminate() {
  post([this] {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
      pending_.clear();
    }
    uv_stop(loop_);
  });
}

int MainQueue::run() {
  uv_run(loop_, UV_RUN_DEFAULT);
  return 0;
}

MainQueue::Id MainQueue::addHandle(std::unique_ptr<Handle> handle) {
  const Id id = nextId_++;
  // Callbacks carry the id rather than a pointer and look it up in handles_ each time.
  handle->base()->data = reinterpret_cast<void*>(static_cast<uintptr_t>(id));
  handles_.emplace(id, std::move(handle));
  return id;
}

MainQueue::Id MainQueue::after(std::chrono::milliseconds delay, Work work) {
  auto handle = std::make_unique<Handle>();
  handle->kind = Handle::Kind::timer;
  handle->work = std::move(work);
  uv_timer_init(loop_, &handle->uv.timer);
  uv_timer_t* timer = &handle->uv.timer;
  const Id id = addHandle(std::move(handle));
  // Timer callbacks reach the queue through the loop's data.
  timer->loop->data = this;
  uv_timer_start(
      timer,
      [](uv_timer_t* t) {
        auto* self = static_cast<MainQueue*>(t->loop->data);
        const Id timerId = static_cast<Id>(reinterpret_cast<uintptr_t>(t->data));
        auto found = self->handles_.find(timerId);
        if (found == self->handles_.end()) return;
        // The callback may cancel this very timer; keep the work alive meanwhile.
        Work work = found->second->work;
        // A one-shot timer is removed before its work runs, so the work already sees its id as
        // gone.
        if (!found->second->repeating) self->cancel(timerId);
        work();
      },
      static_cast<uint64_t>(delay.count()), 0);
  return id;
}

MainQueue::Id MainQueue::every(std::chrono::milliseconds period, Work work) {
  // The first run comes one period after the call, then one each period: 500 ms gives runs at 500,
  // 1000 and 1500 ms.
  const Id id = after(period, std::move(work));
  Handle& handle = *handles_.at(id);
  handle.repeating = true;
  uv_timer_set_repeat(&handle.uv.timer, static_cast<uint64_t>(period.count()));
  return id;
}

MainQueue::Id MainQueue::watchReadable(int fd, Work onReady) {
  auto handle = std::make_unique<Handle>();
  handle->kind = Handle::Kind::poll;
  handle->work = std::move(onReady);
  // Returns 0 when libuv cannot watch the descriptor; nothing is registered then.
  if (uv_poll_init(loop_, &handle->uv.poll, fd) != 0) return 0;
  uv_poll_t* poll = &handle->uv.poll;
  const Id id = addHandle(std::move(handle));
  poll->loop->data = this;
  // UV_DISCONNECT also wakes the work when the peer hangs up; status and events are not passed on.
  uv_poll_start(poll, UV_READABLE | UV_DISCONNECT, [](uv_poll_t* p, int, int) {
    auto* self = static_cast<MainQueue*>(p->loop->data);
    auto found = self->handles_.find(static_cast<Id>(reinterpret_cast<uintptr_t>(p->data)));
    if (found == self->handles_.end()) return;
    Work work = found->second->work;
    work();
  });
  return id;
}

void MainQueue::cancel(Id id) {
  auto found = handles_.find(id);
  if (found == handles_.end()) return;
  Handle* handle = found->second.release();
  handles_.erase(found);
  if (handle->kind == Handle::Kind::timer) {
    uv_timer_stop(&handle->uv.timer);
  } else {
    uv_poll_stop(&handle->uv.poll);
  }
  // The id is no longer needed, so data now carries the record for the close callback to delete
  // once libuv is done with the memory.
  handle->base()->data = handle;
  uv_close(handle->base(), [](uv_handle_t* h) { delete static_cast<Handle*>(h->data); });
}

}  // namespace orvane
