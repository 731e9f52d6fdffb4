// How long the per-connection workers outlive their connection, with the workers on threads of their own as
// in the program. Nothing sleeps for real: each worker's sleep on the fake clock parks it until the test
// lets every parked worker take one more pass.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "fakes/fake_service.h"
#include "service/connection.h"

namespace quillane {
namespace {

using testing::DiagCapture;
using testing::FakeService;
using testing::open_connection;
using testing::StopLoop;

class LockStep {
 public:
  explicit LockStep(testing::FakeClock& clock) {
    clock.on_sleep = [this](double) { park(); };
  }
  ~LockStep() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      ++generation_;
      changed_.notify_all();
    }
    for (std::thread& t : threads_) t.join();
  }
  LockStep(const LockStep&) = delete;
  LockStep& operator=(const LockStep&) = delete;

  void start(std::function<void()> body) {
    std::lock_guard lock(mutex_);
    ++running_;
    threads_.emplace_back([this, body = std::move(body)] {
      try {
        body();
      } catch (const StopLoop&) {
      }
      std::lock_guard lock(mutex_);
      --running_;
      changed_.notify_all();
    });
  }

  // Lets every parked worker take its next pass; returns, once each is parked again or has ended, how many
  // still run.
  int step() {
    {
      std::lock_guard lock(mutex_);
      ++generation_;
      parked_ = 0;
      changed_.notify_all();
    }
    return settle();
  }

  // Waits until every running worker is parked in its sleep.
  int settle() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return parked_ == running_; });
    return running_;
  }

 private:
  void park() {
    std::unique_lock lock(mutex_);
    if (stopping_) throw StopLoop{};
    ++parked_;
    changed_.notify_all();
    const std::uint64_t generation = generation_;
    changed_.wait(lock, [&] { return generation_ != generation; });
    if (stopping_) throw StopLoop{};
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t generation_ = 0;
  int running_ = 0;
  int parked_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// A PC whose connection drops again and again while nobody watches: each drop used to leave a task-list
// reporter and a screen sender asleep for good. Now the reporters of an ended connection stop within a pass
// and only the newest sender of an ended connection waits on, for the viewer whose presence restarts the
// service.
TEST(WorkerLifetime, ConnectionsThatDropWhileNobodyWatchesLeaveABoundedNumberOfWorkers) {
  constexpr int kDrops = 40;
  FakeService s;
  s.gv.program_dir.set(testing::kProgramDir);
  s.gv.lastupdatefromserver = s.fake.clock.now() - 1000;
  DiagCapture diags;
  LockStep workers(s.fake.clock);
  std::size_t handed_over = 0;
  auto open = [&] {
    auto connection = open_connection();
    on_open(s.ctx, connection);
    for (; handed_over < s.threads.started.size(); ++handed_over) {
      workers.start(s.threads.started[handed_over].body);
    }
    return connection;
  };

  int most = 0;
  for (int drop = 0; drop < kDrops; ++drop) {
    auto connection = open();
    most = std::max(most, workers.settle());
    most = std::max(most, workers.step());
    connection->end();
    most = std::max(most, workers.step());
    most = std::max(most, workers.step());
  }
  auto current = open();
  workers.settle();
  workers.step();
  const int live = workers.step();

  // The current connection's four workers and one sender of an ended connection.
  EXPECT_EQ(live, 5);
  // Never more than the four of the open connection and two senders of ended connections, the older one
  // before the pass at which it finds the newer one waiting.
  EXPECT_LE(most, 6);
  EXPECT_EQ(s.fake.shell.restarts.load(), 0);

  // A viewer on the current connection: the waiting sender's screenshot fails and restarts the service. A
  // "setisviewing" in the future holds presence however far the passes move the fake clock.
  s.gv.lastupdatefromserver = s.fake.clock.now() + 1000;
  workers.step();
  EXPECT_EQ(s.fake.shell.restarts.load(), 1);
  EXPECT_EQ(workers.step(), 4);
}

}  // namespace
}  // namespace quillane
