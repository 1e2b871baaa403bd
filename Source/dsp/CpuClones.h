#pragma once

// The per-sample chain is a long run of dependent multiplies and adds (recursive filters,
// envelopes, gain smoothing). Processors since about 2013 (x86-64-v3: AVX2 and FMA) do each
// multiply-add as one rounded instruction in half the time, and their wider registers help the
// transforms. The release build still targets every x86-64 processor, so the hot functions are
// compiled twice and the loader picks the version the processor can run, once, when the plug-in
// loads. The newer version rounds some sums differently (a fused multiply-add rounds once): on
// real music the two differ by at most one step of a 32-bit float file (-144 dBFS).
//
// Only code compiled inside a cloned function gets the newer instructions: a helper it calls
// out of line (a static function, a lambda the compiler chose not to inline) is compiled once,
// for every processor. So the helpers of the cloned functions are always inlined, and the chain
// loops over samples with plain loops rather than lambdas.
#if defined(__x86_64__) && defined(__GNUC__) && ! defined(__clang__) && ! defined(__AVX2__)
#define CADENZOR_CLONE_FOR_AVX2_FMA __attribute__ ((target_clones ("arch=x86-64-v3", "default")))
#else
#define CADENZOR_CLONE_FOR_AVX2_FMA
#endif
