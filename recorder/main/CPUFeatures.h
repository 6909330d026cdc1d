#pragma once

#include <QCoreApplication>

#include <cstdint>

// Processor features that choose the vectorised code paths. All false until Detect runs
// (once, on the GUI thread at start-up); read-only afterwards.
class CPUFeatures {
	Q_DECLARE_TR_FUNCTIONS(CPUFeatures)

public:
	// The CPUID registers that the flags come from.
	struct Registers {
		uint32_t max_leaf;          // leaf 0, EAX
		uint32_t leaf1_ecx, leaf1_edx;
		uint32_t leaf7_ebx;         // leaf 7 sub-leaf 0; ignored when max_leaf < 7
	};

	static bool s_mmx, s_sse, s_sse2, s_sse3, s_ssse3, s_sse41, s_sse42, s_avx, s_avx2, s_bmi1, s_bmi2;

	// Executes CPUID, sets the flags and logs them.
	static void Detect();

	// Sets the flags from the given registers (no CPUID, no log line). Returns the log line's feature
	// list, for example " mmx sse sse2".
	static const char* Decode(const Registers& regs);

	// The flags that the SSSE3 image code needs.
	static bool HasSSSE3Path() { return s_mmx && s_sse && s_sse2 && s_sse3 && s_ssse3; }

};
