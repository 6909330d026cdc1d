#include "Payload.h"

#include <algorithm>
#include <cstring>

// Defined by the generated assembler source of the program's payload.
extern "C" const PayloadEntry vistrel_payload_table[];
extern "C" const uint64_t vistrel_payload_count;

std::span<const PayloadEntry> Payload() {
	return {vistrel_payload_table, static_cast<size_t>(vistrel_payload_count)};
}

uint64_t PayloadTotalBytes() {
	uint64_t total = 0;
	for(const PayloadEntry& entry : Payload())
		total += entry.size;
	return total;
}

const PayloadEntry* FindPayloadEntry(std::string_view path) {
	std::span<const PayloadEntry> table = Payload();
	auto it = std::lower_bound(table.begin(), table.end(), path, [](const PayloadEntry& entry, std::string_view p) {
		return std::string_view(entry.path) < p;
	});
	if(it == table.end() || std::string_view(it->path) != path)
		return nullptr;
	return &*it;
}
