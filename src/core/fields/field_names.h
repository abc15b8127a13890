#pragma once

#include "core/fields/field_engine.h"

#include <QString>
#include <QStringView>

#include <optional>

// Names from the HL7 v2 standard: segments, their fields with data types, and the components of the
// common data types. The message's version (MSH-12) picks a field's name and type where they changed
// between 2.3 and 2.8; a version that is not known reads as 2.5.1. A Z segment, a field beyond the table
// and a component of a type not in it have no name (empty text).

struct FieldDefinition
{
    QString name; // "Patient Name"
    QString type; // "XPN"
};

// The version number the tables use for a version text (version_number, or 251 when unknown).
int names_version(QStringView version);

QString segment_title(QStringView segment); // "Patient Identification"
std::optional<FieldDefinition> field_definition(QStringView segment, int field, int version);
// Components of a data type, and the type of a component (for the names of its subcomponents).
QString component_name(QStringView type, int component);
QString component_type(QStringView type, int component);

// The name of the element a path names, its levels joined by " › ": "Patient Name › Given Name". Empty
// when not even the segment is known; stops at the first level without a name.
QString element_name(const FieldPath& path, int version);
