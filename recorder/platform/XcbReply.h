#pragma once

#include <cstdlib>

namespace Platform {

// Owns one XCB reply (or error), which XCB allocates with malloc.
template<typename T>
class XcbReply {
private:
	T* m_reply;
public:
	explicit XcbReply(T* reply) : m_reply(reply) {}
	~XcbReply() { free(m_reply); }
	XcbReply(const XcbReply&) = delete;
	XcbReply& operator=(const XcbReply&) = delete;
	T* operator->() const { return m_reply; }
	explicit operator bool() const { return m_reply != nullptr; }
	T* Get() const { return m_reply; }
};

}
