/// \file
/// The error kinds the library raises besides its own two types: a small hierarchy
/// after the familiar standard set, rooted in Exception (which derives from
/// std::exception, so a plain `catch (const std::exception&)` sees every one).
///
///   Exception
///   ├── ArgumentException ── ArgumentNullException, ArgumentOutOfRangeException
///   ├── InvalidOperationException ── ObjectDisposedException
///   ├── TypeLoadException ── DllNotFoundException, EntryPointNotFoundException
///   ├── SerializationException
///   ├── TavikCanInteropException           (tavik_can_interop_exception.h)
///   └── TavikCanInteropSdoException        (tavik_can_interop_exception.h)
///
/// Every kind writes itself into a SerializationInfo (GetObjectData) and Restore()
/// rebuilds the right kind from such a record.
#pragma once

#include <exception>
#include <string>

#include "tavikcan/core/serialization_info.h"
#include "tavikcan/export.h"

namespace Tavik::Metrology::Can::TavikCan::Interop {

/// The root of the library's errors: a message and, optionally, the error that caused it.
/// A `catch (const std::exception&)` sees every one; what() is the message.
class TAVIKCAN_API Exception : public std::exception {
  public:
    /// An error with the default message of its kind.
    Exception();
    /// An error with `message`.
    explicit Exception(std::string message);
    /// An error with `message`, caused by `innerException` (may be null).
    Exception(std::string message, std::exception_ptr innerException);
    ~Exception() override;

    /// Copies the message and shares the inner error.
    Exception(const Exception&) = default;
    /// Copies the message and shares the inner error.
    Exception& operator=(const Exception&) = default;

    /// The message, as std::exception gives it.
    const char* what() const noexcept override { return message_.c_str(); }
    /// The message.
    const std::string& Message() const noexcept { return message_; }
    /// The error that caused this one, or null.
    const std::exception_ptr& InnerException() const noexcept { return innerException_; }

    /// Full name of the error's kind, dot-separated (the record's "ClassName").
    virtual const char* ClassName() const noexcept;

    /// Writes the error into `info`. A null `info` writes nothing and raises nothing.
    virtual void GetObjectData(SerializationInfo* info, const StreamingContext& context) const;

    /// Rebuilds an error of the recorded kind from a record that GetObjectData wrote.
    /// Kinds this library does not know come back as Exception. A record that lacks
    /// the base entries raises SerializationException.
    static std::exception_ptr Restore(const SerializationInfo& info,
                                      const StreamingContext& context = {});

  protected:
    /// Restores the base entries (message, inner error). A null `info` leaves the
    /// default message.
    Exception(const SerializationInfo* info, const StreamingContext& context);
    /// For derived kinds: their own default message.
    struct DefaultMessageTag {};
    /// An error with the default message of the kind `className` (a ClassName() text).
    Exception(DefaultMessageTag, const char* className);

  private:
    std::string message_;
    std::exception_ptr innerException_;
};

/// Text of the default message of an error kind made without one.
TAVIKCAN_API std::string DefaultExceptionMessage(const char* className);

/// An argument of a call is not valid; ParamName() names it.
class TAVIKCAN_API ArgumentException : public Exception {
  public:
    ArgumentException();
    /// An error with `message` and no parameter name.
    explicit ArgumentException(std::string message);
    /// An error with `message` about the parameter `paramName`.
    ArgumentException(std::string message, std::string paramName);
    /// An error with `message`, caused by `innerException` (may be null).
    ArgumentException(std::string message, std::exception_ptr innerException);

    /// The name of the parameter at fault; empty when none was given.
    const std::string& ParamName() const noexcept { return paramName_; }
    const char* ClassName() const noexcept override;
    void GetObjectData(SerializationInfo* info, const StreamingContext& context) const override;

  protected:
    /// Restores a recorded error, the parameter name included (see Exception::Restore).
    ArgumentException(const SerializationInfo* info, const StreamingContext& context);
    /// For derived kinds: the default message of `className` unless `message` is given.
    ArgumentException(DefaultMessageTag tag, const char* className, std::string message,
                      std::string paramName);
    friend class Exception;

  private:
    std::string paramName_;
};

/// A null argument where an object is required.
class TAVIKCAN_API ArgumentNullException : public ArgumentException {
  public:
    ArgumentNullException();
    /// "Value cannot be null. (Parameter 'paramName')"
    explicit ArgumentNullException(std::string paramName);
    /// The message `message` about the parameter `paramName`.
    ArgumentNullException(std::string paramName, std::string message);
    const char* ClassName() const noexcept override;

  protected:
    /// Restores a recorded error (see Exception::Restore).
    ArgumentNullException(const SerializationInfo* info, const StreamingContext& context);
    friend class Exception;
};

/// An argument outside the values the call takes.
class TAVIKCAN_API ArgumentOutOfRangeException : public ArgumentException {
  public:
    ArgumentOutOfRangeException();
    /// "Specified argument was out of the range of valid values. (Parameter 'paramName')"
    explicit ArgumentOutOfRangeException(std::string paramName);
    /// The message `message` about the parameter `paramName`.
    ArgumentOutOfRangeException(std::string paramName, std::string message);
    const char* ClassName() const noexcept override;

  protected:
    /// Restores a recorded error (see Exception::Restore).
    ArgumentOutOfRangeException(const SerializationInfo* info, const StreamingContext& context);
    friend class Exception;
};

/// The call is not valid in the object's current state (no driver loaded, not connected...).
class TAVIKCAN_API InvalidOperationException : public Exception {
  public:
    InvalidOperationException();
    /// An error with `message`.
    explicit InvalidOperationException(std::string message);
    /// An error with `message`, caused by `innerException` (may be null).
    InvalidOperationException(std::string message, std::exception_ptr innerException);
    const char* ClassName() const noexcept override;

  protected:
    /// Restores a recorded error (see Exception::Restore).
    InvalidOperationException(const SerializationInfo* info, const StreamingContext& context);
    friend class Exception;
};

/// A call on an object that was disposed.
class TAVIKCAN_API ObjectDisposedException : public InvalidOperationException {
  public:
    /// "Cannot access a disposed object.\nObject name: 'objectName'."
    explicit ObjectDisposedException(std::string objectName);
    /// The message `message` about the object `objectName`.
    ObjectDisposedException(std::string objectName, std::string message);

    /// The name of the disposed object's kind.
    const std::string& ObjectName() const noexcept { return objectName_; }
    const char* ClassName() const noexcept override;
    void GetObjectData(SerializationInfo* info, const StreamingContext& context) const override;

  protected:
    /// Restores a recorded error, the object name included (see Exception::Restore).
    ObjectDisposedException(const SerializationInfo* info, const StreamingContext& context);
    friend class Exception;

  private:
    std::string objectName_;
};

/// A type (here: the driver library or one of its entry points) could not be loaded.
class TAVIKCAN_API TypeLoadException : public Exception {
  public:
    TypeLoadException();
    /// An error with `message`.
    explicit TypeLoadException(std::string message);
    /// An error with `message`, caused by `innerException` (may be null).
    TypeLoadException(std::string message, std::exception_ptr innerException);
    const char* ClassName() const noexcept override;

  protected:
    /// Restores a recorded error (see Exception::Restore).
    TypeLoadException(const SerializationInfo* info, const StreamingContext& context);
    friend class Exception;
};

/// The driver library could not be loaded (not found, or not loadable); the message says why.
class TAVIKCAN_API DllNotFoundException : public TypeLoadException {
  public:
    DllNotFoundException();
    /// An error with `message`.
    explicit DllNotFoundException(std::string message);
    /// An error with `message`, caused by `innerException` (may be null).
    DllNotFoundException(std::string message, std::exception_ptr innerException);
    const char* ClassName() const noexcept override;

  protected:
    /// Restores a recorded error (see Exception::Restore).
    DllNotFoundException(const SerializationInfo* info, const StreamingContext& context);
    friend class Exception;
};

/// The driver library lacks one of the 24 entry points; the message names it.
class TAVIKCAN_API EntryPointNotFoundException : public TypeLoadException {
  public:
    EntryPointNotFoundException();
    /// An error with `message`.
    explicit EntryPointNotFoundException(std::string message);
    /// An error with `message`, caused by `innerException` (may be null).
    EntryPointNotFoundException(std::string message, std::exception_ptr innerException);
    const char* ClassName() const noexcept override;

  protected:
    /// Restores a recorded error (see Exception::Restore).
    EntryPointNotFoundException(const SerializationInfo* info, const StreamingContext& context);
    friend class Exception;
};

/// A SerializationInfo record could not be read or written as an error.
class TAVIKCAN_API SerializationException : public Exception {
  public:
    SerializationException();
    /// An error with `message`.
    explicit SerializationException(std::string message);
    /// An error with `message`, caused by `innerException` (may be null).
    SerializationException(std::string message, std::exception_ptr innerException);
    const char* ClassName() const noexcept override;

  protected:
    /// Restores a recorded error (see Exception::Restore).
    SerializationException(const SerializationInfo* info, const StreamingContext& context);
    friend class Exception;
};

}  // namespace Tavik::Metrology::Can::TavikCan::Interop
