#pragma once
// For a blocking call that does not hear the user's stop itself (a wait for a server): another
// thread asks whether the stop has come while the call lasts, and ends the call its own way.

#include <functional>

// Runs work on this thread while another asks stopped() every kStopPollMs; at its first true
// that thread calls onStop, once. Returns when work has returned (and the other thread ended).
void RunRelayingStop(const std::function<void()>& work, const std::function<bool()>& stopped,
                     const std::function<void()>& onStop);
constexpr int kStopPollMs = 100;
