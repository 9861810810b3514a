// Completion routines of asynchronous calls. Windows runs such a routine on the thread that issued the
// call, and only while that thread waits alertably; each thread here has a queue that the layer's
// asynchronous calls append to from their own threads, and SleepEx runs it.
#pragma once

#include <functional>
#include <memory>

namespace QivPlat {

class CompletionQueue;

// The calling thread's queue, made on first use; null only when it cannot be made.
std::shared_ptr<CompletionQueue> CurrentCompletionQueue();

// Appends a routine and wakes the owner's alertable wait. A routine queued to a thread that has ended
// never runs (the queue goes with its last holder).
void QueueCompletion(const std::shared_ptr<CompletionQueue>& queue, std::function<void()> routine);

}  // namespace QivPlat
