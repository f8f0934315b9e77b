// The thread tags every operation, field and group of the project carries.
// There is no code here: this is the one legend the comments refer to.
//
//   [main]   the host's main thread: construction, destruction, configuration,
//            state, texts
//   [audio]  the host's audio thread: processing. No lock, no allocation, no
//            system call (tests/realtime proves it)
//   [loader] the instance's loader thread; engine start and stop run the same
//            code on [main] while no loader runs
//   [any]    whichever thread the host chooses, the audio thread included:
//            lock- and allocation-free, bounded
//   [shared] atomics more than one thread touches; each notes who stores and
//            who loads, and with which ordering
#pragma once
