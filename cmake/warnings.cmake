# Warnings on our own code only; third-party headers come in as SYSTEM. They are errors only
# where KELVO_WERROR asks (developer presets, CI): a user's compiler may warn differently.
# Clang also checks the locking rules written with platform/system/thread_safety.h.
function(kelvo_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${target} PRIVATE -Wthread-safety)
  endif()
  if(KELVO_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
