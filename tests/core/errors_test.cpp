// The error types, their constructors and their serialised form.
#include <gtest/gtest.h>

#include <type_traits>

#include "test_support.h"

namespace {

using namespace tavikcan_test;
using Interop::Exception;
using Interop::SerializationException;
using Interop::SerializationInfo;
using Interop::StreamingContext;
using Interop::TavikCanInteropException;
using Interop::TavikCanInteropSdoException;
using Interop::TavikCanSdoResult;

// Writes an error, sends it through the text form, and restores it.
std::exception_ptr RoundTrip(const Exception& error) {
    // The error arrives as its base type, so the fields of a derived type are written only because
    // GetObjectData dispatches to the real one. Going through text covers the writer, the reader
    // and Restore together.
    SerializationInfo info;
    error.GetObjectData(&info, StreamingContext{});
    const std::string text = info.ToText();
    return Exception::Restore(SerializationInfo::FromText(text));
}

// Rethrowing is the standard way to look inside an exception_ptr. The pointer must not be null,
// since std::rethrow_exception requires one that holds an error.
template <class E>
E Rethrow(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const E& e) {
        // Returns a copy of type E. An error derived from E matches too and is sliced, so
        // Rethrow<Exception> does not prove the exact kind.
        return e;
    } catch (...) {
    }
    // Reached when the catch-all above swallowed an error of another kind; this throw then fails
    // the calling test.
    throw std::runtime_error("restored error has the wrong kind");
}

TEST(InteropException, ErrorCodeIsOneUnlessGiven) {
    const auto inner = std::make_exception_ptr(std::runtime_error("inner"));
    EXPECT_EQ(TavikCanInteropException().ErrorCode(), 1);
    EXPECT_EQ(TavikCanInteropException("m").ErrorCode(), 1);
    EXPECT_EQ(TavikCanInteropException("m", inner).ErrorCode(), 1);
    // The type of the second argument selects the meaning: an integer is the error code, an
    // exception_ptr the inner error, which leaves the code at 1.
    EXPECT_EQ(TavikCanInteropException("m", -3).ErrorCode(), -3);
    EXPECT_EQ(TavikCanInteropException("m", -3, inner).ErrorCode(), -3);
    // Equal exception_ptr values refer to the same exception object, so the inner error is kept
    // and not rebuilt.
    EXPECT_EQ(TavikCanInteropException("m", inner).InnerException(), inner);
    EXPECT_STREQ(TavikCanInteropException().what(),
                 "Exception of type 'Tavik.Metrology.Can.TavikCan.Interop."
                 "TavikCanInteropException' was thrown.");
}

TEST(InteropException, RoundTripKeepsMessageCodeAndInnerError) {
    // The inner error has a detail of its own, the parameter name, so the round trip must restore
    // nested errors with their type and not just their text.
    const TavikCanInteropException original(
        "TavikCanInterface->Connect: -5", -5,
        std::make_exception_ptr(Interop::ArgumentNullException("address")));
    const auto restored = Rethrow<TavikCanInteropException>(RoundTrip(original));
    EXPECT_STREQ(restored.what(), "TavikCanInterface->Connect: -5");
    EXPECT_EQ(restored.ErrorCode(), -5);
    const auto inner = Rethrow<Interop::ArgumentNullException>(restored.InnerException());
    EXPECT_EQ(inner.ParamName(), "address");
    // The suffix is part of the finished message; restoring must not append it a second time.
    EXPECT_STREQ(inner.what(), "Value cannot be null. (Parameter 'address')");
}

TEST(InteropException, WritesItsOwnKeyBeforeTheBaseEntries) {
    SerializationInfo info;
    TavikCanInteropException("m", 7).GetObjectData(&info, {});
    // ASSERT ends the test here if entries are missing, before the index below could read past the
    // end.
    ASSERT_GE(info.MemberCount(), 2u);
    // Checked by position, because looking a key up by name says nothing about the order of
    // writing.
    EXPECT_EQ(info.Entries()[0].first, "ErrorCode");
    EXPECT_EQ(info.GetInt32("ErrorCode"), 7);
    EXPECT_EQ(info.GetString("Message"), "m");
}

TEST(SdoException, ResultIsSharedOrNew) {
    const auto result = std::make_shared<TavikCanSdoResult>();
    const TavikCanInteropSdoException withResult("m", result);
    EXPECT_EQ(withResult.Result(), result);
    // Changed through the caller's own pointer after construction, which shows that the exception
    // holds the same object and no copy.
    result->AbortCode(0x06020000);
    EXPECT_EQ(withResult.Result()->AbortCode(), 0x06020000u) << "later changes show through";

    // The explicit std::exception_ptr() selects the inner-error constructor; a bare nullptr would
    // fit the result pointer equally well. In all three cases the exception makes its own zeroed
    // result.
    for (const auto& made : {TavikCanInteropSdoException(), TavikCanInteropSdoException("m"),
                             TavikCanInteropSdoException("m", std::exception_ptr())}) {
        ASSERT_NE(made.Result(), nullptr);
        EXPECT_EQ(made.Result()->Size(), 0);
        EXPECT_EQ(made.Result()->ResultCode(), 0);
        EXPECT_EQ(made.Result()->AbortCode(), 0u);
    }
}

TEST(SdoException, RoundTripGivesANewResultWithTheSameValues) {
    const auto result = std::make_shared<TavikCanSdoResult>();
    result->Size(12);
    result->ResultCode(-2);
    // Larger than the biggest int32, so the abort code has to travel as an unsigned number to come
    // back unchanged.
    result->AbortCode(0x80000001u);  // top bit set
    const TavikCanInteropSdoException original("SDO read error at 5, [1000, 0]", result);
    const auto restored = Rethrow<TavikCanInteropSdoException>(RoundTrip(original));
    EXPECT_STREQ(restored.what(), "SDO read error at 5, [1000, 0]");
    ASSERT_NE(restored.Result(), nullptr);
    // Sharing ends at serialisation: the values are equal, but the restored error owns a different
    // object.
    EXPECT_NE(restored.Result(), result);
    EXPECT_EQ(restored.Result()->Size(), 12);
    EXPECT_EQ(restored.Result()->ResultCode(), -2);
    EXPECT_EQ(restored.Result()->AbortCode(), 0x80000001u);

    SerializationInfo info;
    original.GetObjectData(&info, {});
    // The type's own three keys come first and in this order, ahead of the entries of the base.
    EXPECT_EQ(info.Entries()[0].first, "Size");
    EXPECT_EQ(info.Entries()[1].first, "ResultCode");
    EXPECT_EQ(info.Entries()[2].first, "AbortCode");
}

TEST(SdoException, NullResultIsWrittenAsZeros) {
    const TavikCanInteropSdoException error("m", std::shared_ptr<TavikCanSdoResult>());
    // A null passed in explicitly stays null, unlike the constructors without a result, which
    // create one. Callers of Result must allow for that.
    EXPECT_EQ(error.Result(), nullptr);
    SerializationInfo info;
    error.GetObjectData(&info, {});
    // Reading the key back also proves that it was written; zero stands in for the absent result.
    EXPECT_EQ(info.GetUInt32("AbortCode"), 0u);
}

TEST(Errors, NoRecordWritesNothing) {
    // Each type must check for the null record itself before adding its own entries, so both own
    // types and a standard kind are tried.
    EXPECT_NO_THROW(TavikCanInteropException("m").GetObjectData(nullptr, {}));
    EXPECT_NO_THROW(TavikCanInteropSdoException("m").GetObjectData(nullptr, {}));
    EXPECT_NO_THROW(Interop::ObjectDisposedException("x").GetObjectData(nullptr, {}));
}

TEST(Errors, TheTwoOwnTypesAreUnrelated) {
    // The assertions cover inheritance; the nested try below shows the effect on a caller, whose
    // handler for one type lets the other pass to the outer handler.
    static_assert(!std::is_base_of_v<TavikCanInteropException, TavikCanInteropSdoException>);
    static_assert(!std::is_base_of_v<TavikCanInteropSdoException, TavikCanInteropException>);
    bool caughtAsInterop = false;
    bool caughtAsSdo = false;
    try {
        try {
            throw TavikCanInteropSdoException("m");
        } catch (const TavikCanInteropException&) {
            caughtAsInterop = true;
        }
    } catch (const TavikCanInteropSdoException&) {
        caughtAsSdo = true;
    }
    EXPECT_FALSE(caughtAsInterop);
    EXPECT_TRUE(caughtAsSdo);
}

TEST(Errors, StandardKindsCarryTheirDetailsThroughARoundTrip) {
    const auto disposed = Rethrow<Interop::ObjectDisposedException>(
        RoundTrip(Interop::ObjectDisposedException("Some.Object")));
    EXPECT_EQ(disposed.ObjectName(), "Some.Object");
    // The message spans two lines, so its line break has to survive a text form that is itself
    // built from lines.
    EXPECT_STREQ(disposed.what(), "Cannot access a disposed object.\nObject name: 'Some.Object'.");
    const auto notFound = Rethrow<Interop::DllNotFoundException>(
        RoundTrip(Interop::DllNotFoundException("Unable to load DLL (x.dll).")));
    EXPECT_STREQ(notFound.what(), "Unable to load DLL (x.dll).");
    // Kinds outside this library come back as the base kind with their text.
    const auto foreign = Rethrow<Exception>(
        RoundTrip(Exception("outer", std::make_exception_ptr(std::logic_error("foreign")))));
    EXPECT_STREQ(Rethrow<Exception>(foreign.InnerException()).what(), "foreign");
}

TEST(SerializationText, DamagedTextRaisesAClearError) {
    SerializationInfo info;
    // Tab, newline and backslash are the characters the text form uses itself, as separators and
    // as the escape sign, so they have to be escaped in values.
    TavikCanInteropException("tab\there\nnewline \\ backslash", -9).GetObjectData(&info, {});
    const std::string good = info.ToText();
    EXPECT_EQ(SerializationInfo::FromText(good), info);

    struct Case {
        std::string text;
        const char* expected;
    };
    // Member lines follow the header as name, type and value separated by tabs. Prefixing it lets
    // each row below damage a single member line.
    const std::string header = "TavikCanSerializationInfo 1\n";
    // Cutting the last character of the good text removes its final newline. 99999999999 is above
    // the int32 maximum of 2147483647, and -1 is no u32. The two escape rows hold a single
    // backslash at the end of the value and one before a letter with no meaning.
    const std::vector<Case> cases = {
        {"", "empty text"},
        {"something else\n", "expected the header"},
        {good.substr(0, good.size() - 1), "not terminated"},
        {header + "ErrorCode\ti32\tabc\n", "not a valid number"},
        {header + "ErrorCode\ti32\t99999999999\n", "not a valid number"},
        {header + "ErrorCode\tu32\t-1\n", "not a valid number"},
        {header + "Flag\tbool\tyes\n", "'true' or 'false'"},
        {header + "X\tfloat\t1\n", "unknown type"},
        {header + "no tabs here\n", "separated by tabs"},
        {header + "A\ti32\t1\nA\ti32\t2\n", "appears twice"},
        {header + "Bad\tstr\tend\\\n", "escape at end"},
        {header + "Bad\tstr\t\\q\n", "unknown escape"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            SerializationInfo::FromText(c.text);
            // ADD_FAILURE records the failure without leaving the test, so the remaining cases
            // still run.
            ADD_FAILURE() << "no error";
        } catch (const SerializationException& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
            // Besides the cause, each message has to mention the line, so that a reader can find
            // the damage.
            EXPECT_NE(std::string(e.what()).find("line"), std::string::npos) << e.what();
        }
    }
}

TEST(SerializationText, AMemberWithoutANameIsRefused) {
    // The text form cannot carry it: a record must never be built that cannot travel.
    SerializationInfo info;
    // The empty name is refused for a number and for a string alike, and the count below shows
    // that a refused call leaves nothing behind.
    EXPECT_THROW(info.AddValue("", 1), SerializationException);
    EXPECT_THROW(info.AddValue("", std::string("value")), SerializationException);
    EXPECT_EQ(info.MemberCount(), 0u);
    // A record without members is still valid: its text can be read back and gives an equal
    // record.
    EXPECT_EQ(SerializationInfo::FromText(info.ToText()), info);
}

TEST(SerializationText, RecordWithoutBaseEntriesCannotBeRestored) {
    SerializationInfo info;
    // The class name is a known one, so the refusal comes from the entries that are missing beside
    // it.
    info.AddValue("ClassName", "Tavik.Metrology.Can.TavikCan.Interop.TavikCanInteropException");
    EXPECT_THROW(Exception::Restore(info), SerializationException);
    SerializationInfo duplicate;
    duplicate.AddValue("A", 1);
    // Names are unique when a record is built as well as when text is read; the second value does
    // not replace the first.
    EXPECT_THROW(duplicate.AddValue("A", 2), SerializationException);
    // The member exists but holds an integer, and asking for it as a string raises an error
    // instead of converting. The cast to void marks the result as dropped on purpose.
    EXPECT_THROW((void)duplicate.GetString("A"), SerializationException);
}

}  // namespace
