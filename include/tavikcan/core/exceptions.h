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

class TAVIKCAN_API Exception : public std::exception {
  public:
    /// An error with the default message of its kind.
    Exception();
    explicit Exception(std::string message);
    Exception(std::string message, std::exception_ptr innerException);
    ~Exception() override;

    Exception(const Exception&) = default;
    Exception& operator=(const Exception&) = default;

    const char* what() const noexcept override { return message_.c_str(); }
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
    Exception(DefaultMessageTag, const char* className);

  private:
    std::string message_;
    std::exception_ptr innerException_;
};

/// Text of the default message of an error kind made without one.
TAVIKCAN_API std::string DefaultExceptionMessage(const char* className);

class TAVIKCAN_API ArgumentException : public Exception {
  public:
    ArgumentException();
    explicit ArgumentException(std::string message);
    ArgumentException(std::string message, std::string paramName);
    ArgumentException(std::string message, std::exception_ptr innerException);

    /// The name of the parameter at fault; empty when none was given.
    const std::string& ParamName() const noexcept { return paramName_; }
    const char* ClassName() const noexcept override;
    void GetObjectData(SerializationInfo* info, const StreamingContext& context) const override;

  protected:
    ArgumentException(const SerializationInfo* info, const StreamingContext& context);
    ArgumentException(DefaultMessageTag tag, const char* className, std::string message,
                      std::string paramName);
    friend class Exception;

  private:
    std::string paramName_;
};

class TAVIKCAN_API ArgumentNullException : public ArgumentException {
  public:
    ArgumentNullException();
    /// "Value cannot be null. (Parameter 'paramName')"
    explicit ArgumentNullException(std::string paramName);
    ArgumentNullException(std::string paramName, std::string message);
    const char* ClassName() const noexcept override;

  protected:
    ArgumentNullException(const SerializationInfo* info, const StreamingContext& context);
    friend class Exception;
};

class TAVIKCAN_API ArgumentOutOfRangeException : public ArgumentException {
  public:
    ArgumentOutOfRangeException();
    explicit ArgumentOutOfRangeException(std::string paramName);
    ArgumentOutOfRangeException(std::string paramName, std::string message);
    const char* ClassName() const noexcept override;

  protected:
    ArgumentOutOfRangeException(const SerializationInfo* info, const StreamingContext& context);
    friend class Exception;
};

class TAVIKCAN_API InvalidOperationException : public Exception {
  public:
    InvalidOperationException();
    explicit InvalidOperationException(std::string message);
    InvalidOperationException(std::string message, std::exception_ptr innerException);
    const char* ClassName() const noexcept override;

  protected:
    InvalidOperationException(const SerializationInfo* info, const StreamingContext& context);
    friend class Exception;
};

class TAVIKCAN_API ObjectDisposedException : public InvalidOperationException {
  public:
    /// "Cannot access a disposed object.\nObject name: 'objectName'."
    explicit ObjectDisposedException(std::string objectName);
    ObjectDisposedException(std::string objectName, std::string message);

    const std::string& ObjectName() const noexcept { return objectName_; }
    const char* ClassName() const noexcept override;
    void GetObjectData(SerializationInfo* info, const StreamingContext& context) const override;

  protected:
    ObjectDisposedException(const SerializationInfo* info, const StreamingContext& context);
    friend class Exception;

  private:
    std::string objectName_;
};

class TAVIKCAN_API TypeLoadException : public Exception {
  public:
    TypeLoadException();
    explicit TypeLoadException(std::string message);
    TypeLoadException(std::string message, std::exception_ptr innerException);
    const char* ClassName() const noexcept override;

  protected:
    TypeLoadException(const SerializationInfo* info, const StreamingContext& context);
    friend class Exception;
};

class TAVIKCAN_API DllNotFoundException : public TypeLoadException {
  public:
    DllNotFoundException();
    explicit DllNotFoundException(std::string message);
    DllNotFoundException(std::string message, std::exception_ptr innerException);
    const char* ClassName() const noexcept override;

  protected:
    DllNotFoundException(const SerializationInfo* info, const StreamingContext& context);
    friend class Exception;
};

class TAVIKCAN_API EntryPointNotFoundException : public TypeLoadException {
  public:
    EntryPointNotFoundException();
    explicit EntryPointNotFoundException(std::string message);
    EntryPointNotFoundException(std::string message, std::exception_ptr innerException);
    const char* ClassName() const noexcept override;

  protected:
    EntryPointNotFoundException(const SerializationInfo* info, const StreamingContext& context);
    friend class Exception;
};

class TAVIKCAN_API SerializationException : public Exception {
  public:
    SerializationException();
    explicit SerializationException(std::string message);
    SerializationException(std::string message, std::exception_ptr innerException);
    const char* ClassName() const noexcept override;

  protected:
    SerializationException(const SerializationInfo* info, const StreamingContext& context);
    friend class Exception;
};

}  // namespace Tavik::Metrology::Can::TavikCan::Interop
