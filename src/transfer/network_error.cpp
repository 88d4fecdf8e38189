/*
 * Builds network errors from POSIX, resolver and TLS codes. The factories find a symbol and a text
 * for the code and pass them to one constructor, which formats the description once and stores it.
 * what() can then return a pointer without allocating, valid as long as the error object lives.
 */
#include "transfer/network_error.h"

#include <cstring>
#include <netdb.h>

namespace {

QString dnsSymbol(int code) {
    switch (code) {
    case EAI_AGAIN: return QStringLiteral("EAI_AGAIN");
    case EAI_BADFLAGS: return QStringLiteral("EAI_BADFLAGS");
    case EAI_FAIL: return QStringLiteral("EAI_FAIL");
    case EAI_FAMILY: return QStringLiteral("EAI_FAMILY");
    case EAI_MEMORY: return QStringLiteral("EAI_MEMORY");
    case EAI_NONAME: return QStringLiteral("EAI_NONAME");
    case EAI_SERVICE: return QStringLiteral("EAI_SERVICE");
    case EAI_SOCKTYPE: return QStringLiteral("EAI_SOCKTYPE");
    case EAI_SYSTEM: return QStringLiteral("EAI_SYSTEM");
    case EAI_OVERFLOW: return QStringLiteral("EAI_OVERFLOW");
#ifdef EAI_NODATA
    // A C library may leave this macro undefined, hence the guard.
    case EAI_NODATA: return QStringLiteral("EAI_NODATA");
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY: return QStringLiteral("EAI_ADDRFAMILY");
#endif
    // An unlisted code keeps its number: 7 becomes "EAI 7".
    default: return QStringLiteral("EAI %1").arg(code);
    }
}

} // namespace

QString posixErrorSymbol(int code) {
    // The GNU function returns null for a number it doesn't know, which leads to the "errno" form.
    if (const char *name = strerrorname_np(code)) return QString::fromLatin1(name);
    return QStringLiteral("errno %1").arg(code);
}

// m_what must stay the last member: description() reads the other four, and members are
// initialised in the order they are declared.
NetworkError::NetworkError(Kind kind, int code, QString symbol, QString text)
    : m_kind(kind), m_code(code), m_symbol(std::move(symbol)), m_text(std::move(text)),
      m_what(description().toStdString()) {}

NetworkError NetworkError::posix(int code, const QString &text) {
    return NetworkError(Kind::posix, code, posixErrorSymbol(code),
                        text.isEmpty() ? QString::fromLocal8Bit(std::strerror(code)) : text);
}

NetworkError NetworkError::dns(int code, const QString &text) {
    return NetworkError(Kind::dns, code, dnsSymbol(code), text.isEmpty() ? QString::fromLocal8Bit(gai_strerror(code)) : text);
}

// Unlike the other two factories, this one fills in nothing, so an empty text stays empty.
NetworkError NetworkError::tls(int code, const QString &symbol, const QString &text) {
    return NetworkError(Kind::tls, code, symbol, text);
}

QString NetworkError::description() const {
    switch (m_kind) {
    case Kind::posix: return QStringLiteral("POSIX %1: %2").arg(m_symbol, m_text);
    case Kind::dns: return QStringLiteral("DNS %1 (%2): %3").arg(m_symbol).arg(m_code).arg(m_text);
    case Kind::tls: return QStringLiteral("TLS %1 (%2): %3").arg(m_symbol).arg(m_code).arg(m_text);
    }
    return m_text;
}
