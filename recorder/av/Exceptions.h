#pragma once

#include <exception>

// The program's exception types. They carry no data: the thrower logs the details first, the type
// only says which subsystem failed.
#define VISTREL_DEFINE_EXCEPTION(name) \
	class name : public std::exception { \
	public: \
		const char* what() const noexcept override { return #name; } \
	};

VISTREL_DEFINE_EXCEPTION(LibavException)
VISTREL_DEFINE_EXCEPTION(WASAPIException)
VISTREL_DEFINE_EXCEPTION(ResamplerException)
VISTREL_DEFINE_EXCEPTION(CommandLineException)
VISTREL_DEFINE_EXCEPTION(ScreenCaptureException)

#undef VISTREL_DEFINE_EXCEPTION
