// Lets code that must notice a changed file at its next call skip looking the file up while the
// kernel reports that nothing the look depends on has changed.
#pragma once

#include <memory>
#include <string>

namespace kelvo::system {

// One file, watched from the moment arm returns. unchanged() costs one non-blocking question
// to the kernel instead of a walk of the path, and it answers true only while no change that
// could alter what a look at the file would find has been reported.
class PathWatch {
 public:
  enum class Covers {
    // Which file the path names: every directory entry the path runs through (each symbolic
    // link on the way and the file's own entry), the attributes of those directories, and the
    // system's mounts. Writes to the file itself are not changes.
    name,
    // The above, and the file itself: its data and its attributes.
    name_and_contents,
  };

  // A watch on the regular file that path names, symbolic links followed, or null where a
  // complete one cannot be had: a relative path, no regular file there, a directory or the file
  // on a file system that may change without telling this machine's kernel (a network one), the
  // kernel's watch limits reached, or a system without watches. A caller that gets null looks at
  // the file itself on every call, as it would without watches.
  static std::shared_ptr<PathWatch> arm(const std::string& path, Covers covers);

  // True while no change has been reported since arm; once one has, false for good (arm anew
  // after looking at the file). A reported change may be one that alters nothing (a file
  // written back unchanged), never the reverse, with one exception the kernel makes: data
  // written through a shared memory mapping of the file is not reported.
  bool unchanged();

  ~PathWatch();
  PathWatch(const PathWatch&) = delete;
  PathWatch& operator=(const PathWatch&) = delete;

  struct State;  // the system's side of one watch

 private:
  explicit PathWatch(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace kelvo::system
