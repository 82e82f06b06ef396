#pragma once
// The process-wide panic guard: every later panic, on any thread or task,
// ends the process with an abort once the panic has been reported.
namespace mavu_core::guard {

// Chains to the panic hook in place (the default one when none was set): the
// previous hook reports, then the process aborts. Hooks installed later that
// chain to their predecessor end in this abort as well. Calling it from a
// running panic hook is a programming error: the process aborts.
void abort_on_panic();

}  // namespace mavu_core::guard
