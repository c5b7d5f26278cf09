/*
 * Runs a context-building function on a dedicated pthread with an 8 MiB stack and joins it at
 * once. ContextJob carries the function in and the result or failure flag out; the caller and the
 * worker touch it only across create and join, so it needs no lock. Any failure ends the process
 * instead of returning.
 */
#include "main/context_thread.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace harbix::main {

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;
constexpr int kContextFailedExit = 101;

struct ContextJob {
  const std::function<platform::AppContext()>* build = nullptr;
  std::optional<platform::AppContext> context;
  bool failed = false;
};

void* run_job(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    // The job lives on the caller's stack, which stays valid because the caller joins before
    // returning.
    job->context = (*job->build)();
  } catch (...) {  // whatever is thrown: the context is unusable
    job->failed = true;
  }
  return nullptr;
}

}  // namespace

platform::AppContext build_context_on_thread(const std::function<platform::AppContext()>& build) {
  ContextJob job;
  job.build = &build;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, run_job, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    std::exit(1);
  }
  // The name is set after creation, when the thread may already be running.
  pthread_setname_np(thread, "app-context");
  pthread_join(thread, nullptr);
  // Either a throw or an empty context ends the process with exit code 101.
  if (job.failed || !job.context) {
    std::fprintf(stderr, "the generated application context failed during its creation\n");
    std::exit(kContextFailedExit);
  }
  return std::move(*job.context);
}

}  // namespace harbix::main
