/*
 * Builds the error classes' messages and carries an error, with its chain of inner errors, to and
 * from a SerializationInfo record. GetObjectData writes the class name, the message and the inner
 * error; an inner error becomes a whole record of its own, stored as text in a member of the outer
 * one. Restore goes the other way: the class name picks a factory, whose restoring constructor
 * reads the members back and calls Restore again for a stored inner error. The names given by
 * ClassName and the keys of the factory table therefore have to agree.
 */
#include "tavikcan/core/exceptions.h"

#include <functional>
#include <map>
#include <string>

#include "tavikcan/core/tavik_can_interop_exception.h"

namespace Tavik::Metrology::Can::TavikCan::Interop {

namespace {

// A macro rather than a constant, so that it can be joined to a literal or to #type: with
// ObjectDisposedException it gives "Tavik.Metrology.Can.TavikCan.Interop.ObjectDisposedException".
// These names are stored in records, so a changed prefix makes older text restore as plain
// Exception.
#define TAVIKCAN_NS "Tavik.Metrology.Can.TavikCan.Interop."

constexpr const char* kClassName = "ClassName";
constexpr const char* kMessage = "Message";
constexpr const char* kInner = "InnerException";

// An empty name leaves the message alone; "Bad value" with "port" gives "Bad value (Parameter
// 'port')".
std::string WithParameter(std::string message, const std::string& paramName) {
    if (!paramName.empty()) {
        message += " (Parameter '" + paramName + "')";
    }
    return message;
}

// The record of an inner error: our kinds write themselves; any other std::exception
// keeps its text.
std::string InnerText(const std::exception_ptr& inner, const StreamingContext& context) {
    // Empty text stands for no inner error, and the restoring constructor reads it that way.
    if (!inner) {
        return {};
    }
    SerializationInfo nested;
    // An exception_ptr cannot be inspected directly; rethrowing it lets the catch clauses find the
    // type. Exception comes first, because a std::exception clause ahead of it would catch our
    // kinds too and lose their own members.
    try {
        std::rethrow_exception(inner);
    } catch (const Exception& e) {
        e.GetObjectData(&nested, context);
    } catch (const std::exception& e) {
        nested.AddValue(kClassName, "std::exception");
        nested.AddValue(kMessage, e.what());
        nested.AddValue(kInner, "");
    } catch (...) {
        // Neither "unknown" nor "std::exception" is in Restore's table, so both come back as plain
        // Exception, here with an empty message.
        nested.AddValue(kClassName, "unknown");
        nested.AddValue(kMessage, "");
        nested.AddValue(kInner, "");
    }
    // The nested text has several lines; the outer ToText escapes their newlines, so it still fits
    // one line there, and each further level of nesting is escaped once more.
    return nested.ToText();
}

}  // namespace

std::string DefaultExceptionMessage(const char* className) {
    return std::string("Exception of type '") + className + "' was thrown.";
}

Exception::Exception() : message_(DefaultExceptionMessage(TAVIKCAN_NS "Exception")) {}
Exception::Exception(std::string message) : message_(std::move(message)) {}
Exception::Exception(std::string message, std::exception_ptr innerException)
    : message_(std::move(message)), innerException_(std::move(innerException)) {}
// The class name is handed in because a base constructor cannot reach the derived part of the
// object, which does not exist yet.
Exception::Exception(DefaultMessageTag, const char* className)
    : message_(DefaultExceptionMessage(className)) {}
Exception::~Exception() = default;

// Starts from the default message, which stays only when info is null. Otherwise Message and
// InnerException must both be present as strings, since GetString throws SerializationException if
// not; damaged inner text fails in FromText the same way.
Exception::Exception(const SerializationInfo* info, const StreamingContext& context)
    : message_(DefaultExceptionMessage(TAVIKCAN_NS "Exception")) {
    if (info == nullptr) {
        return;
    }
    message_ = info->GetString(kMessage);
    const std::string& inner = info->GetString(kInner);
    if (!inner.empty()) {
        innerException_ = Restore(SerializationInfo::FromText(inner), context);
    }
}

const char* Exception::ClassName() const noexcept {
    return TAVIKCAN_NS "Exception";
}

// Adds to the caller's record and does nothing for null. AddValue refuses a name that is already
// present, so each error needs a fresh record, and a subclass must not reuse these three names.
void Exception::GetObjectData(SerializationInfo* info, const StreamingContext& context) const {
    if (info == nullptr) {
        return;
    }
    info->AddValue(kClassName, ClassName());
    info->AddValue(kMessage, message_);
    info->AddValue(kInner, InnerText(innerException_, context));
}

// Looks the class name up exactly. An unlisted name still yields an error: plain Exception with
// the stored message and inner error, though its own ClassName is then Exception's. A record
// without ClassName makes Restore itself throw SerializationException.
std::exception_ptr Exception::Restore(const SerializationInfo& info,
                                      const StreamingContext& context) {
    using Factory =
        std::function<std::exception_ptr(const SerializationInfo*, const StreamingContext&)>;
// make_exception_ptr keeps the static type of its argument, so each entry has to name the concrete
// class; a class left out of the table loses its type and its extra members on restore.
#define TAVIKCAN_FACTORY(type)                                                         \
    {                                                                                  \
        TAVIKCAN_NS #type, [](const SerializationInfo* i, const StreamingContext& c) { \
            return std::make_exception_ptr(type(i, c));                                \
        }                                                                              \
    }
    static const std::map<std::string, Factory, std::less<>> factories = {
        TAVIKCAN_FACTORY(Exception),
        TAVIKCAN_FACTORY(ArgumentException),
        TAVIKCAN_FACTORY(ArgumentNullException),
        TAVIKCAN_FACTORY(ArgumentOutOfRangeException),
        TAVIKCAN_FACTORY(InvalidOperationException),
        TAVIKCAN_FACTORY(ObjectDisposedException),
        TAVIKCAN_FACTORY(TypeLoadException),
        TAVIKCAN_FACTORY(DllNotFoundException),
        TAVIKCAN_FACTORY(EntryPointNotFoundException),
        TAVIKCAN_FACTORY(SerializationException),
        TAVIKCAN_FACTORY(TavikCanInteropException),
        TAVIKCAN_FACTORY(TavikCanInteropSdoException),
    };
#undef TAVIKCAN_FACTORY
    const std::string& className = info.GetString(kClassName);
    const auto it = factories.find(className);
    if (it == factories.end()) {
        return std::make_exception_ptr(Exception(&info, context));
    }
    return it->second(&info, context);
}

// ---- ArgumentException family ---------------------------------------------------------

ArgumentException::ArgumentException()
    : Exception("Value does not fall within the expected range.") {}
// A single string here is the message, whereas in the null and out-of-range subclasses it is the
// parameter name.
ArgumentException::ArgumentException(std::string message) : Exception(std::move(message)) {}
// The base is initialised before paramName_, so WithParameter still sees the name intact; it is
// moved away only afterwards.
ArgumentException::ArgumentException(std::string message, std::string paramName)
    : Exception(WithParameter(std::move(message), paramName)), paramName_(std::move(paramName)) {}
ArgumentException::ArgumentException(std::string message, std::exception_ptr innerException)
    : Exception(std::move(message), std::move(innerException)) {}
// For subclasses that bring their own wording: the tag and the class-name pointer are ignored, so
// nullptr is fine for the latter.
ArgumentException::ArgumentException(DefaultMessageTag, const char*, std::string message,
                                     std::string paramName)
    : Exception(WithParameter(std::move(message), paramName)), paramName_(std::move(paramName)) {}
ArgumentException::ArgumentException(const SerializationInfo* info, const StreamingContext& context)
    : Exception(info, context) {
    // The stored message already ends with the parameter suffix, so the name goes into its field
    // alone and is not appended again. A record without ParamName is accepted.
    if (info != nullptr && info->Contains("ParamName")) {
        paramName_ = info->GetString("ParamName");
    }
}
const char* ArgumentException::ClassName() const noexcept {
    return TAVIKCAN_NS "ArgumentException";
}
void ArgumentException::GetObjectData(SerializationInfo* info,
                                      const StreamingContext& context) const {
    if (info == nullptr) {
        return;
    }
    info->AddValue("ParamName", paramName_);
    Exception::GetObjectData(info, context);
}

ArgumentNullException::ArgumentNullException()
    : ArgumentException(DefaultMessageTag{}, nullptr, "Value cannot be null.", "") {}
ArgumentNullException::ArgumentNullException(std::string paramName)
    : ArgumentException(DefaultMessageTag{}, nullptr, "Value cannot be null.",
                        std::move(paramName)) {}
// Takes the name first and the message second, the reverse of ArgumentException; both are strings,
// so swapped arguments compile.
ArgumentNullException::ArgumentNullException(std::string paramName, std::string message)
    : ArgumentException(DefaultMessageTag{}, nullptr, std::move(message), std::move(paramName)) {}
ArgumentNullException::ArgumentNullException(const SerializationInfo* info,
                                             const StreamingContext& context)
    : ArgumentException(info, context) {}
const char* ArgumentNullException::ClassName() const noexcept {
    return TAVIKCAN_NS "ArgumentNullException";
}

ArgumentOutOfRangeException::ArgumentOutOfRangeException()
    : ArgumentException(DefaultMessageTag{}, nullptr,
                        "Specified argument was out of the range of valid values.", "") {}
ArgumentOutOfRangeException::ArgumentOutOfRangeException(std::string paramName)
    : ArgumentException(DefaultMessageTag{}, nullptr,
                        "Specified argument was out of the range of valid values.",
                        std::move(paramName)) {}
ArgumentOutOfRangeException::ArgumentOutOfRangeException(std::string paramName, std::string message)
    : ArgumentException(DefaultMessageTag{}, nullptr, std::move(message), std::move(paramName)) {}
ArgumentOutOfRangeException::ArgumentOutOfRangeException(const SerializationInfo* info,
                                                         const StreamingContext& context)
    : ArgumentException(info, context) {}
const char* ArgumentOutOfRangeException::ClassName() const noexcept {
    return TAVIKCAN_NS "ArgumentOutOfRangeException";
}

// ---- InvalidOperationException family --------------------------------------------------

InvalidOperationException::InvalidOperationException()
    : Exception("Operation is not valid due to the current state of the object.") {}
InvalidOperationException::InvalidOperationException(std::string message)
    : Exception(std::move(message)) {}
InvalidOperationException::InvalidOperationException(std::string message,
                                                     std::exception_ptr innerException)
    : Exception(std::move(message), std::move(innerException)) {}
InvalidOperationException::InvalidOperationException(const SerializationInfo* info,
                                                     const StreamingContext& context)
    : Exception(info, context) {}
const char* InvalidOperationException::ClassName() const noexcept {
    return TAVIKCAN_NS "InvalidOperationException";
}

ObjectDisposedException::ObjectDisposedException(std::string objectName)
    : ObjectDisposedException(std::move(objectName), "Cannot access a disposed object.") {}
// The name is added on a second line: "Port" with the default message gives "Cannot access a
// disposed object.", then "Object name: 'Port'.". An empty name adds no line. The base is built
// first, so objectName is still whole when it is read.
ObjectDisposedException::ObjectDisposedException(std::string objectName, std::string message)
    : InvalidOperationException(objectName.empty()
                                    ? std::move(message)
                                    : message + "\nObject name: '" + objectName + "'."),
      objectName_(std::move(objectName)) {}
ObjectDisposedException::ObjectDisposedException(const SerializationInfo* info,
                                                 const StreamingContext& context)
    : InvalidOperationException(info, context) {
    // The restored message already holds the name line, so just the field is filled; a record
    // without ObjectName is accepted.
    if (info != nullptr && info->Contains("ObjectName")) {
        objectName_ = info->GetString("ObjectName");
    }
}
const char* ObjectDisposedException::ClassName() const noexcept {
    return TAVIKCAN_NS "ObjectDisposedException";
}
void ObjectDisposedException::GetObjectData(SerializationInfo* info,
                                            const StreamingContext& context) const {
    if (info == nullptr) {
        return;
    }
    info->AddValue("ObjectName", objectName_);
    InvalidOperationException::GetObjectData(info, context);
}

// ---- TypeLoadException family ----------------------------------------------------------

TypeLoadException::TypeLoadException() : Exception("Failure has occurred while loading a type.") {}
TypeLoadException::TypeLoadException(std::string message) : Exception(std::move(message)) {}
TypeLoadException::TypeLoadException(std::string message, std::exception_ptr innerException)
    : Exception(std::move(message), std::move(innerException)) {}
TypeLoadException::TypeLoadException(const SerializationInfo* info, const StreamingContext& context)
    : Exception(info, context) {}
const char* TypeLoadException::ClassName() const noexcept {
    return TAVIKCAN_NS "TypeLoadException";
}

DllNotFoundException::DllNotFoundException() : TypeLoadException("Dll was not found.") {}
DllNotFoundException::DllNotFoundException(std::string message)
    : TypeLoadException(std::move(message)) {}
DllNotFoundException::DllNotFoundException(std::string message, std::exception_ptr innerException)
    : TypeLoadException(std::move(message), std::move(innerException)) {}
DllNotFoundException::DllNotFoundException(const SerializationInfo* info,
                                           const StreamingContext& context)
    : TypeLoadException(info, context) {}
const char* DllNotFoundException::ClassName() const noexcept {
    return TAVIKCAN_NS "DllNotFoundException";
}

EntryPointNotFoundException::EntryPointNotFoundException()
    : TypeLoadException("Entry point was not found.") {}
EntryPointNotFoundException::EntryPointNotFoundException(std::string message)
    : TypeLoadException(std::move(message)) {}
EntryPointNotFoundException::EntryPointNotFoundException(std::string message,
                                                         std::exception_ptr innerException)
    : TypeLoadException(std::move(message), std::move(innerException)) {}
EntryPointNotFoundException::EntryPointNotFoundException(const SerializationInfo* info,
                                                         const StreamingContext& context)
    : TypeLoadException(info, context) {}
const char* EntryPointNotFoundException::ClassName() const noexcept {
    return TAVIKCAN_NS "EntryPointNotFoundException";
}

// ---- SerializationException ------------------------------------------------------------

SerializationException::SerializationException() : Exception("Serialization error.") {}
// SerializationInfo throws this for damaged text, missing members and members of the wrong type,
// and it can itself be stored and restored.
SerializationException::SerializationException(std::string message)
    : Exception(std::move(message)) {}
SerializationException::SerializationException(std::string message,
                                               std::exception_ptr innerException)
    : Exception(std::move(message), std::move(innerException)) {}
SerializationException::SerializationException(const SerializationInfo* info,
                                               const StreamingContext& context)
    : Exception(info, context) {}
const char* SerializationException::ClassName() const noexcept {
    return TAVIKCAN_NS "SerializationException";
}

}  // namespace Tavik::Metrology::Can::TavikCan::Interop
