// Windows: no path watches are made, so callers look at their files on every call.
#include "platform/system/path_watch.h"

namespace kelvo::system {

struct PathWatch::State {};

PathWatch::PathWatch(std::unique_ptr<State> state) : state_(std::move(state)) {}
PathWatch::~PathWatch() = default;

std::shared_ptr<PathWatch> PathWatch::arm(const std::string&, Covers) { return nullptr; }

bool PathWatch::unchanged() { return false; }

}  // namespace kelvo::system
