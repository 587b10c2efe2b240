// A thread of the lock and transaction tests that owns one transaction and
// runs the jobs it is given in order; a raised error comes back as
// -(level * 10000 + number). At its end the thread releases its holds and
// gives its transaction back.
#pragma once

#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <queue>
#include <thread>

#include "frame/error.h"
#include "frame/thd.h"
#include "txn/lock.h"
#include "txn/transctl.h"

class TxnActor {
 public:
  TxnActor() : th_([this] { loop(); }) {
    run([] {
      Thd *t = curr_thd();
      if (!t->curr_trans) thd_take_trans(t);
      return 0;
    });
  }
  ~TxnActor() {
    {
      std::lock_guard<std::mutex> g(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    th_.join();
  }
  TxnActor(const TxnActor &) = delete;
  TxnActor &operator=(const TxnActor &) = delete;

  std::future<int> start(std::function<int()> fn) {
    auto p = std::make_shared<std::promise<int>>();
    auto f = p->get_future();
    {
      std::lock_guard<std::mutex> g(mu_);
      jobs_.push([fn, p] {
        try {
          p->set_value(fn());
        } catch (const ZPEx &e) {
          p->set_value(-(e.level * 10000 + e.number));
        }
      });
    }
    cv_.notify_all();
    return f;
  }
  int run(std::function<int()> fn) { return start(std::move(fn)).get(); }
  void free_all() {
    run([] {
      free_trans_locks(curr_thd()->curr_trans);
      return 0;
    });
  }
  Thd *thd() const { return thd_; }

 protected:
  Thd *thd_ = nullptr;

 private:
  void loop() {
    thd_ = curr_thd();
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> g(mu_);
        cv_.wait(g, [this] { return stop_ || !jobs_.empty(); });
        if (jobs_.empty()) break;
        job = std::move(jobs_.front());
        jobs_.pop();
      }
      job();
    }
    if (thd_->curr_trans) free_trans_locks(thd_->curr_trans);
    thd_give_back_trans(thd_);
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::queue<std::function<void()>> jobs_;
  bool stop_ = false;
  std::thread th_;
};
