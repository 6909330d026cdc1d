/*
 * Fills the CPUFeatures flags. Detect reads the CPUID leaves the processor reports on x86 builds;
 * elsewhere every register stays zero, so every flag ends false. Decode then turns register bits
 * into flags and the log list.
 */
#include "main/CPUFeatures.h"

#include "main/Logger.h"

#include <string>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

bool CPUFeatures::s_mmx = false;
bool CPUFeatures::s_sse = false;
bool CPUFeatures::s_sse2 = false;
bool CPUFeatures::s_sse3 = false;
bool CPUFeatures::s_ssse3 = false;
bool CPUFeatures::s_sse41 = false;
bool CPUFeatures::s_sse42 = false;
bool CPUFeatures::s_avx = false;
bool CPUFeatures::s_avx2 = false;
bool CPUFeatures::s_bmi1 = false;
bool CPUFeatures::s_bmi2 = false;

const char* CPUFeatures::Decode(const Registers& regs) {
	struct Flag {
		bool* flag;
		int leaf; // 1 = leaf 1 EDX, 2 = leaf 1 ECX, 7 = leaf 7 EBX
		int bit;
		const char* name;
	};
	static const Flag FLAGS[] = {
		{&s_mmx, 1, 23, " mmx"}, {&s_sse, 1, 25, " sse"}, {&s_sse2, 1, 26, " sse2"},
		{&s_sse3, 2, 0, " sse3"}, {&s_ssse3, 2, 9, " ssse3"}, {&s_sse41, 2, 19, " sse4_1"},
		{&s_sse42, 2, 20, " sse4_2"}, {&s_avx, 2, 28, " avx"}, {&s_avx2, 7, 5, " avx2"},
		{&s_bmi1, 7, 3, " bmi1"}, {&s_bmi2, 7, 8, " bmi2"},
	};
	// thread_local keeps the returned pointer valid until the next Decode on the same thread.
	static thread_local std::string list;
	list.clear();
	for(const Flag& f : FLAGS) {
		uint32_t reg = 0;
		// A leaf beyond max_leaf leaves reg at 0, so its flags are cleared rather than read from
		// registers that weren't filled.
		if(regs.max_leaf >= 1 && f.leaf == 1)
			reg = regs.leaf1_edx;
		else if(regs.max_leaf >= 1 && f.leaf == 2)
			reg = regs.leaf1_ecx;
		else if(regs.max_leaf >= 7 && f.leaf == 7)
			reg = regs.leaf7_ebx;
		*f.flag = ((reg >> f.bit) & 1) != 0;
		if(*f.flag)
			list += f.name;
	}
	return list.c_str();
}

void CPUFeatures::Detect() {
	Registers regs = {};
#if defined(__x86_64__) || defined(__i386__)
	unsigned int eax, ebx, ecx, edx;
	__cpuid(0, eax, ebx, ecx, edx);
	regs.max_leaf = eax;
	if(regs.max_leaf >= 1) {
		__cpuid(1, eax, ebx, ecx, edx);
		regs.leaf1_ecx = ecx;
		regs.leaf1_edx = edx;
	}
	if(regs.max_leaf >= 7) {
		// Uses the counted form so that sub-leaf 0 is read.
		__cpuid_count(7, 0, eax, ebx, ecx, edx);
		regs.leaf7_ebx = ebx;
	}
#endif
	const char* list = Decode(regs);
	Logger::LogInfo("[CPUFeatures::Detect] " + tr("CPU features") + ":" + list);
}
