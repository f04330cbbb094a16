#include "tests/sources/FakeEngine.h"

#include "platform/Library.h"

FakeEngineScript* FakeEngineScriptOf(void* libraryHandle)
{
    using Fn = FakeEngineScript* (*)();
    auto fn = reinterpret_cast<Fn>(GetLibraryFunction(static_cast<LibraryHandle>(libraryHandle), "FakeEngineScriptInstance"));
    return fn ? fn() : nullptr;
}
