// DNError, its carriers, the translation of exceptions and the writing of error texts into host strings.
#include "LibraryFixture.h"
#include "ManagedHelpers.h"

#include "core/DNError.h"
#include "platform/Allocators.h"

#include <gtest/gtest.h>
#include <mono/metadata/exception.h>

namespace {

using ql::DNError;
using ql::ExceptionCarrier;

// Gives a managed exception the form in which C++ code would have caught it, without throwing. The
// DNError constructors and DNErrorFromException take their cause this way.
std::exception_ptr managed(MonoObject* exception) {
    return std::make_exception_ptr(ql::mono::ManagedException(exception));
}

// The error text that ExtractErrorMsg writes for `error` into a fresh handle.
std::string textFor(const DNError& error) {
    // Starting from null makes ExtractErrorMsg create the handle itself. Its return value is the
    // error's own code, not a status of the write, so it is compared with ErrorCode().
    LStrHandle handle = nullptr;
    EXPECT_EQ(DNError::ExtractErrorMsg(error, &handle), error.ErrorCode());
    std::string text = qltest::textOf(handle);
    qltest::dispose(handle);
    return text;
}

// Every constructor is tried once. Those that take no code, such as DNError(u"m", inner), report
// 1172, and those that take no message leave it empty. A carrier exists exactly where an inner
// exception was passed.
TEST(DNError, ConstructorsSetCodeMessageAndCarrier) {
    qltest::InDefaultDomain domain;
    auto inner = managed(qltest::newException("System", "InvalidOperationException", u"inner"));
    struct Case {
        const char* label;
        DNError error;
        std::int32_t code;
        std::u16string message;
        bool carrier;
    };
    const Case cases[] = {
        {"default", DNError(), 1172, u"", false},
        {"code", DNError(4), 4, u"", false},
        {"code and message", DNError(1589, u"m"), 1589, u"m", false},
        {"code and inner", DNError(7, inner), 7, u"", true},
        {"code, message and inner", DNError(8, u"m", inner), 8, u"m", true},
        {"message and inner", DNError(u"m", inner), 1172, u"m", true},
        {"inner", DNError(inner), 1172, u"", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.error.ErrorCode(), c.code);
        EXPECT_EQ(c.error.Message(), c.message);
        EXPECT_EQ(c.error.HasInnerException(), c.carrier);
        // Without an inner exception there is no carrier to look into, so its type is read only
        // for the rows that have one.
        if (c.carrier) {
            EXPECT_EQ(c.error.InnerException()->Type(), u"System.InvalidOperationException");
        }
    }
}

// The message comes first, then the code in brackets, then a full stop and a space; the trailing
// space is part of the expected text. No managed object is involved, so no domain is entered.
TEST(DNError, ToStringNamesMessageAndCode) {
    DNError error(1589, u"loading the assembly from path /x/y.dll");
    EXPECT_EQ(qltest::u8(error.ToString()), "DNError: loading the assembly from path /x/y.dll (1589). ");
}

// An error that is already a DNError must not be wrapped again, or its code 1316 would be hidden
// behind the general 1172.
TEST(DNError, TranslationKeepsADNErrorAsItIs) {
    qltest::InDefaultDomain domain;
    DNError original(1316, u"no such method", managed(qltest::newException("System", "Exception", u"cause")));
    auto translated = DNError::DNErrorFromException(std::make_exception_ptr(original));
    ASSERT_TRUE(translated);
    EXPECT_EQ(translated->ErrorCode(), 1316);
    EXPECT_EQ(translated->Message(), u"no such method");
    ASSERT_TRUE(translated->HasInnerException());
    // Compares the pointers, not the contents: the translated error shares the original's carrier.
    EXPECT_EQ(translated->InnerException(), original.InnerException());
}

// Any other exception becomes a DNError with code 1172 and an empty message, and the whole chain
// moves into carriers, one per level.
TEST(DNError, TranslationOfAChainCopiesEveryLevelAndTextEndsWithTheRootType) {
    qltest::InDefaultDomain domain;
    // The innermost exception is built first because the outer one takes it as its last argument.
    MonoObject* oom = qltest::newException("System", "OutOfMemoryException", u"no room");
    MonoObject* outer = qltest::newException("System", "ArgumentException", u"bad argument", oom);
    auto error = DNError::DNErrorFromException(managed(outer));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->ErrorCode(), 1172);
    EXPECT_EQ(error->Message(), u"");
    ASSERT_TRUE(error->HasInnerException());
    const auto& carrier = *error->InnerException();
    EXPECT_EQ(carrier.Type(), u"System.ArgumentException");
    ASSERT_TRUE(carrier.HasInnerException());
    EXPECT_EQ(carrier.InnerException()->Type(), u"System.OutOfMemoryException");
    EXPECT_FALSE(carrier.InnerException()->HasInnerException());
    // With no message of its own the text starts directly with the outer type. The appended tag
    // names the innermost type, here OutOfMemoryException and not ArgumentException.
    EXPECT_EQ(textFor(*error), "System.ArgumentException: bad argument\n"
                               "\tInner Exception: System.OutOfMemoryException: no room"
                               " <append><b>System.OutOfMemoryException</b>");
}

// A bare code gives empty text, and a message alone is written as it is. When both a message and a
// cause exist, the cause follows in brackets after a comma, and the tag with its type comes last.
TEST(DNError, TextsByKindOfError) {
    qltest::InDefaultDomain domain;
    auto cause = managed(qltest::newException("System", "FormatException", u"bad digits"));
    struct Case {
        const char* label;
        DNError error;
        const char* text;
    };
    const Case cases[] = {
        {"code only", DNError(4), ""},
        {"code and message", DNError(1589, u"loading the assembly from path /p"),
         "loading the assembly from path /p"},
        {"message and cause", DNError(u"Error calling method A.B", cause),
         "Error calling method A.B, (System.FormatException: bad digits) "
         "<append><b>System.FormatException</b>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(textFor(c.error), c.text);
    }
}

// The carriers are filled by hand, so no runtime is needed and the inner message can be left
// unset, which the texts must show as a placeholder.
TEST(DNError, MissingMessagesShowAsNoMsg) {
    ExceptionCarrier inner;
    inner.m_type = u"System.Exception";
    inner.m_stackTrace = u"  at X";
    ExceptionCarrier outer;
    outer.m_type = u"System.ApplicationException";
    outer.m_message = u"outer";
    // make_shared copies inner as it is now, so its fields have to be set before this line.
    outer.m_innerException = std::make_shared<ExceptionCarrier>(inner);
    EXPECT_EQ(qltest::u8(outer.DetailedMessage()),
              "System.ApplicationException: outer\n\tInner Exception: System.Exception: <no msg>");
    // Unlike DetailedMessage, ToString includes stack traces. The outer carrier has none, which
    // leaves the empty line after its message; the inner trace follows the inner line.
    EXPECT_EQ(qltest::u8(outer.ToString()), "System.ApplicationException: outer\n\n"
                                            "\tInner Exception: System.Exception: <no msg>\n  at X\n");
}

TEST(DNError, ExtractErrorMsgWritesNothingWithoutATargetAndReusesAHandle) {
    qltest::LeakCheck leaks;
    // Without a place to write to, the code is still returned.
    EXPECT_EQ(DNError::ExtractErrorMsg(DNError(1058, u"x"), nullptr), 1058);

    LStrHandle handle = reinterpret_cast<LStrHandle>(DSNewHandle(64));
    LStrHandle before = handle;
    EXPECT_EQ(DNError::ExtractErrorMsg(DNError(1058, u"h\u00e9"), &handle), 1058);
    EXPECT_EQ(handle, before) << "an existing handle is resized, not replaced";
    EXPECT_EQ(qltest::textOf(handle), "h\xc3\xa9");
    uint32_t size = 0;
    ASSERT_EQ(QLRTGetHandleSize(reinterpret_cast<UHandle>(handle), &size), 0);
    // The handle holds a 4-byte length followed by UTF-8 text. The h takes one byte and the
    // accented letter two, so the 64 bytes shrink to 4 + 3 = 7.
    EXPECT_EQ(size, 4u + 3u);
    qltest::dispose(handle);
    leaks.expectNoLeaks();
}

// When the host has no memory for the text, the caller loses only the text: the code 1325 is
// returned and the handle stays null.
TEST(DNError, AFailingHostStillGetsTheCode) {
    qltest::LeakCheck leaks;
    LStrHandle handle = nullptr;
    QLRTFailNextAllocations(1);
    EXPECT_EQ(DNError::ExtractErrorMsg(DNError(1325, u"event"), &handle), 1325);
    EXPECT_EQ(handle, nullptr);
    QLRTFailNextAllocations(0);
    leaks.expectNoLeaks();
}

// A count of zero or less means the length stored in the BSTR, and a limit of 0 means no limit.
// The text is ASCII, so a limit of 3 bytes leaves three characters.
TEST(DNError, BstrCopyHonoursCountLimitAndNullVariable) {
    qltest::LeakCheck leaks;
    char16_t* bstr = ql::alloc::allocateBstr(u"abcdef");
    struct Case {
        const char* label;
        std::int32_t nChars;
        std::int32_t maxLen;
        const char* text;
    };
    const Case cases[] = {
        {"whole string", 0, 0, "abcdef"},
        {"negative count takes the stored length", -5, 0, "abcdef"},
        {"count", 2, 0, "ab"},
        {"byte limit", 0, 3, "abc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        LStrHandle handle = nullptr;
        EXPECT_EQ(ql::DNBSTRToQLStr(bstr, c.nChars, &handle, c.maxLen), 0);
        EXPECT_EQ(qltest::textOf(handle), c.text);
        qltest::dispose(handle);
    }
    // The results differ by cause: 0 for success, 1 when there is no string variable to write to,
    // and 2 when the host cannot allocate the string.
    EXPECT_EQ(ql::DNBSTRToQLStr(bstr, 0, nullptr, 0), 1);
    QLRTFailNextAllocations(1);
    LStrHandle handle = nullptr;
    EXPECT_EQ(ql::DNBSTRToQLStr(bstr, 0, &handle, 0), 2);
    ql::alloc::releaseBstr(bstr);
    leaks.expectNoLeaks();
}

// The error goes through the form and its bytes and is rebuilt from them, so both the field names
// and the byte layout have to agree in the two directions.
TEST(DNError, SerialisedFormRoundTripsCodeMessageAndTheWholeChain) {
    qltest::InDefaultDomain domain;
    MonoObject* root = qltest::newException("System.IO", "FileNotFoundException", u"gone");
    MonoObject* outer = qltest::newException("System", "InvalidOperationException", u"op", root);
    DNError error(1172, u"Error creating instance of T in assembly A", managed(outer));

    ql::SerializedForm info;
    error.GetObjectData(info);
    EXPECT_EQ(info.getText("ClassName"), u"Orvanta.Quorlan110.DNError");
    // This entry holds a fixed text, not the error's own message. The real message has to travel
    // elsewhere in the form, since back.Message() must equal it below.
    EXPECT_EQ(info.getText("Message"), u".NET Exception");
    DNError back(ql::SerializedForm::fromBytes(info.toBytes()));

    EXPECT_EQ(back.ErrorCode(), error.ErrorCode());
    EXPECT_EQ(back.Message(), error.Message());
    EXPECT_EQ(back.ToString(), error.ToString());
    const ExceptionCarrier* a = error.InnerException().get();
    const ExceptionCarrier* b = back.InnerException().get();
    // The loop goes on while either chain has a level left, so a chain that came back shorter or
    // longer is noticed. The ASSERT then stops before a null carrier is read.
    for (int level = 0; a || b; ++level) {
        SCOPED_TRACE(level);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->Type(), b->Type());
        EXPECT_EQ(a->Message(), b->Message());
        EXPECT_EQ(a->MemberName(), b->MemberName());
        EXPECT_EQ(a->Source(), b->Source());
        EXPECT_EQ(a->StackTrace(), b->StackTrace());
        EXPECT_EQ(a->HelpLink(), b->HelpLink());
        a = a->InnerException().get();
        b = b->InnerException().get();
    }
    // Bytes that do not make up a form must raise an error and not yield a partly filled one.
    EXPECT_THROW(ql::SerializedForm::fromBytes({1, 0, 0}), std::runtime_error);
}

// The other tests build their exceptions without throwing them. This one needs a real throw,
// because the runtime records the stack trace only then.
TEST(DNError, ACarrierOfAThrownExceptionHasItsSiteAndStack) {
    qltest::InDefaultDomain domain;
    // Int32.Parse throws from inside the class library, so the exception has a target site and a stack.
    static const ql::mono::Method kParse{"mscorlib", "System", "Int32", "Parse(string)"};
    try {
        kParse.call(nullptr, ql::mono::str(u"not a number"));
        // Reached only if Parse returns, so a missing exception cannot pass unnoticed.
        FAIL() << "Parse accepted text";
    } catch (const ql::mono::ManagedException& e) {
        auto carrier = ExceptionCarrier::fromManaged(e.object());
        EXPECT_EQ(carrier->Type(), u"System.FormatException");
        // Member name and stack trace may be absent, so each is asserted to exist before it is
        // read.
        ASSERT_TRUE(carrier->MemberName());
        EXPECT_FALSE(carrier->MemberName()->empty());
        ASSERT_TRUE(carrier->StackTrace());
        EXPECT_NE(carrier->StackTrace()->find(u"Parse"), std::u16string::npos);
        EXPECT_EQ(carrier->Source(), u"mscorlib");
    }
}

} // namespace
