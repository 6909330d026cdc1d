#pragma once

#include <windows.h>
#include <unknwn.h>

// The IUnknown part of a scripted COM object for a test: no other interface is handed out, and as the objects
// live on the test's stack, counting references is left out. Everything else the test's object does not
// script should fail.
template<class Interface>
class FakeCom : public Interface {
public:
	HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override { *object = nullptr; return E_NOINTERFACE; }
	ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
	ULONG STDMETHODCALLTYPE Release() override { return 1; }
};
