// The hook every created control receives, driven directly where the entry points cannot reach: a control
// without IOleObject, and senders that are no control at all. Controls with and without a client site are
// covered through the entry points (test_ui_entries.cpp).
#include "UiTest.h"

#include "platform/GcHandle.h"
#include "runtime/ControlHooks.h"

namespace {

using namespace qltest;
using namespace qltest::ui;
using ql::ControlHooks;
using ql::mono::GcHandle;

const ql::mono::Method kDispose{"System", "System.ComponentModel", "Component", "Dispose()"};

TEST(ControlHandleCreated, AControlWithoutIOleObjectGetsItsWindowAsUsual) {
    InDefaultDomain scope;
    GcHandle control(newFixture("PlainControl"));
    ControlHooks::attachHandleCreated(control.target());
    callFixture(fixtureClass("PlainControl"), control.target(), "MakeWindow");
    static const ql::mono::Method kIsHandleCreated{"System.Windows.Forms", "System.Windows.Forms", "Control",
                                                   "get_IsHandleCreated()"};
    EXPECT_TRUE(ql::mono::unbox<MonoBoolean>(kIsHandleCreated.call(control.target())));
    kDispose.call(control.target());
}

TEST(ControlHandleCreated, NothingEscapesTheHandler) {
    InDefaultDomain scope;
    EXPECT_NO_THROW(ControlHooks::Control_HandleCreated(nullptr, nullptr));
    EXPECT_NO_THROW(
        ControlHooks::Control_HandleCreated(reinterpret_cast<MonoObject*>(ql::mono::str(u"x")), nullptr));
}

} // namespace
