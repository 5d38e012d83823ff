/*
 * gtest PrintTo overloads so that failing expectations show Qt strings and the module's result
 * records as quoted text instead of raw bytes.
 */
#pragma once
// Readable gtest output for Qt texts and the module's records.

#include "uNetCheck.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <ostream>

inline void PrintTo(const QString& AText, std::ostream* AOut) {
  *AOut << '"' << AText.toStdString() << '"';
}

inline void PrintTo(const QByteArray& ABytes, std::ostream* AOut) {
  *AOut << '"' << ABytes.toStdString() << '"';
}

// Port states are printed as their integer values.
inline void PrintTo(const TNetCheckResult& AResult, std::ostream* AOut) {
  *AOut << "{PublicIP=\"" << AResult.PublicIP.toStdString() << "\" Provider=\""
        << AResult.Provider.toStdString() << "\" Country=\"" << AResult.Country.toStdString()
        << "\" Port25=" << int(AResult.Port25) << " \"" << AResult.Port25Detail.toStdString()
        << "\" Port587=" << int(AResult.Port587) << " \""
        << AResult.Port587Detail.toStdString() << "\"}";
}

// Known goes through the stream as a bool, so it prints as 1 or 0.
inline void PrintTo(const TProviderSmtp& AResult, std::ostream* AOut) {
  *AOut << "{Known=" << AResult.Known << " Name=\"" << AResult.Name.toStdString()
        << "\" Host=\"" << AResult.Host.toStdString() << "\" Port=\""
        << AResult.Port.toStdString() << "\" Security=\"" << AResult.Security.toStdString()
        << "\" Login=\"" << AResult.Login.toStdString() << "\" Remarks=\""
        << AResult.Remarks.toStdString() << "\"}";
}
