# Sourced by the build and test scripts: KELVO_JOBS, how many compiles or tests run at once.
# One per processor this process may use (nproc follows the CPU affinity), but no more than
# memory allows at about 1.5 GB per sanitizer compile. KELVO_JOBS set beforehand wins.
if [ -z "${KELVO_JOBS:-}" ]; then
  KELVO_JOBS=$(nproc)
  kelvo_memory_kb=$(awk '/^MemAvailable:/ {print $2}' /proc/meminfo 2>/dev/null || echo 0)
  kelvo_memory_jobs=$((kelvo_memory_kb / (1536 * 1024)))
  if ((kelvo_memory_jobs < 1)); then kelvo_memory_jobs=1; fi
  if ((KELVO_JOBS > kelvo_memory_jobs)); then KELVO_JOBS=$kelvo_memory_jobs; fi
  unset kelvo_memory_kb kelvo_memory_jobs
fi
# cmake --build without -j (the Release external project's own build) follows this too.
export KELVO_JOBS CMAKE_BUILD_PARALLEL_LEVEL="$KELVO_JOBS"
