#pragma once

// SHA-256 (FIPS 180-4), for checking the installer's payload before anything is written. The installer
// links nothing but the C and C++ run-time, so it carries its own.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

class Sha256 {
public:
	using Digest = std::array<uint8_t, 32>;

private:
	std::array<uint32_t, 8> m_state;
	uint8_t m_block[64];
	size_t m_block_used = 0;
	uint64_t m_total_bytes = 0;

public:
	Sha256();
	void Add(const void* data, size_t size);
	Digest Finish(); // the object must not be used afterwards

	static std::string Hex(const Digest& digest);

	// Whether the processor's SHA instructions are used where it has them (on by default; the tests
	// compare both paths).
	static void UseShaInstructions(bool use);

private:
	void Compress(const uint8_t* blocks, size_t count);
};
