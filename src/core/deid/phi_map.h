#pragma once

#include <QStringView>

#include <optional>
#include <span>
#include <vector>

// Where a message keeps the identifiers of a person: the patient, relatives, guarantors, insured persons,
// employers and the providers who care for them. One table of fields, each with the data type that tells
// which of its components hold the identifier and which are codes to keep.

enum class PhiKind
{
    person_name,
    identifier,
    date_time,
    telephone,
    address,
    email,
    free_text,
};

// How one leaf value is replaced.
enum class SurrogateRole
{
    family_name,
    given_name,
    identifier,
    date_time,
    birth_date, // a date of birth: shifted like any date, and an age over 89 is grouped as 90
    street,
    city,
    postal_code,
    telephone,
    email,
};

struct PhiField
{
    const char16_t* segment;
    int field;
    const char16_t* data_type; // XPN, XCN, CX, XAD, XTN, EI, TS, DT, ST, DLN, XON, NDL, FT, TX
    PhiKind kind;
    bool date_of_birth = false; // an age over 89 that it implies is grouped as 90
};

// A component (and subcomponent, 1-based) of a data type that holds an identifier; every other component
// of that type (type codes, assigning authorities, check-digit schemes, ...) is kept as it stands. A value
// without subcomponents is its own first subcomponent.
struct PhiComponent
{
    const char16_t* data_type;
    int component;
    int subcomponent;
    SurrogateRole role;
};

std::span<const PhiField> phi_fields();
std::span<const PhiComponent> phi_components();
// The fields that hold only free text: never replaced whole, scanned for the originals found elsewhere.
bool is_free_text(PhiKind kind);
const char16_t* phi_kind_name(PhiKind kind);

// How the leaf at component and subcomponent (1-based) of a field of the table is replaced, or nothing
// when it is a code or other text to keep.
std::optional<SurrogateRole> role_of(const PhiField& field, int component, int subcomponent);

// The fields of the table of one segment, indexed by field number (null where none), or null.
const std::vector<const PhiField*>* phi_fields_of(QStringView segment);
// The field of the table for a segment and field number, or null.
const PhiField* find_phi_field(QStringView segment, int field);
