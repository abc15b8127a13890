#include "core/deid/phi_map.h"

#include <QHash>
#include <QString>

#include <array>

namespace {

using K = PhiKind;
using R = SurrogateRole;

// Field numbers and data types as the HL7 v2.5.1 standard defines them (MSH-7 counts MSH-1, the field
// separator, as field 1). Fields of organisations that are not a person's employer (insurance companies,
// facilities) are not identifiers of a person and are left alone.
constexpr std::array fields = {
    PhiField{u"MSH", 7, u"TS", K::date_time},   // Date/Time of Message
    PhiField{u"EVN", 2, u"TS", K::date_time},   // Recorded Date/Time
    PhiField{u"EVN", 3, u"TS", K::date_time},   // Date/Time Planned Event
    PhiField{u"EVN", 5, u"XCN", K::person_name}, // Operator ID
    PhiField{u"EVN", 6, u"TS", K::date_time},   // Event Occurred

    PhiField{u"PID", 2, u"CX", K::identifier},   // Patient ID
    PhiField{u"PID", 3, u"CX", K::identifier},   // Patient Identifier List
    PhiField{u"PID", 4, u"CX", K::identifier},   // Alternate Patient ID
    PhiField{u"PID", 5, u"XPN", K::person_name}, // Patient Name
    PhiField{u"PID", 6, u"XPN", K::person_name}, // Mother's Maiden Name
    PhiField{u"PID", 7, u"TS", K::date_time, true},    // Date/Time of Birth
    PhiField{u"PID", 9, u"XPN", K::person_name}, // Patient Alias
    PhiField{u"PID", 11, u"XAD", K::address},    // Patient Address
    PhiField{u"PID", 12, u"IS", K::address},     // County Code
    PhiField{u"PID", 13, u"XTN", K::telephone},  // Phone Number - Home
    PhiField{u"PID", 14, u"XTN", K::telephone},  // Phone Number - Business
    PhiField{u"PID", 18, u"CX", K::identifier},  // Patient Account Number
    PhiField{u"PID", 19, u"ST", K::identifier},  // SSN Number - Patient
    PhiField{u"PID", 20, u"DLN", K::identifier}, // Driver's License Number - Patient
    PhiField{u"PID", 21, u"CX", K::identifier},  // Mother's Identifier
    PhiField{u"PID", 23, u"ST", K::address},     // Birth Place
    PhiField{u"PID", 29, u"TS", K::date_time},   // Patient Death Date and Time
    PhiField{u"PID", 33, u"TS", K::date_time},   // Last Update Date/Time

    PhiField{u"PD1", 4, u"XCN", K::person_name}, // Patient Primary Care Provider Name & ID No.

    PhiField{u"NK1", 2, u"XPN", K::person_name},  // Name
    PhiField{u"NK1", 4, u"XAD", K::address},      // Address
    PhiField{u"NK1", 5, u"XTN", K::telephone},    // Phone Number
    PhiField{u"NK1", 6, u"XTN", K::telephone},    // Business Phone Number
    PhiField{u"NK1", 8, u"DT", K::date_time},     // Start Date
    PhiField{u"NK1", 9, u"DT", K::date_time},     // End Date
    PhiField{u"NK1", 12, u"CX", K::identifier},   // Next of Kin / Associated Parties Employee Number
    PhiField{u"NK1", 13, u"XON", K::person_name}, // Organization Name - NK1
    PhiField{u"NK1", 16, u"TS", K::date_time, true},    // Date/Time of Birth
    PhiField{u"NK1", 26, u"XPN", K::person_name}, // Mother's Maiden Name
    PhiField{u"NK1", 30, u"XPN", K::person_name}, // Contact Person's Name
    PhiField{u"NK1", 31, u"XTN", K::telephone},   // Contact Person's Telephone Number
    PhiField{u"NK1", 32, u"XAD", K::address},     // Contact Person's Address
    PhiField{u"NK1", 33, u"CX", K::identifier},   // Next of Kin/Associated Party's Identifiers
    PhiField{u"NK1", 37, u"ST", K::identifier},   // Contact Person Social Security Number
    PhiField{u"NK1", 38, u"ST", K::address},      // Next of Kin Birth Place

    PhiField{u"GT1", 2, u"CX", K::identifier},   // Guarantor Number
    PhiField{u"GT1", 3, u"XPN", K::person_name}, // Guarantor Name
    PhiField{u"GT1", 4, u"XPN", K::person_name}, // Guarantor Spouse Name
    PhiField{u"GT1", 5, u"XAD", K::address},     // Guarantor Address
    PhiField{u"GT1", 6, u"XTN", K::telephone},   // Guarantor Ph Num - Home
    PhiField{u"GT1", 7, u"XTN", K::telephone},   // Guarantor Ph Num - Business
    PhiField{u"GT1", 8, u"TS", K::date_time, true},    // Guarantor Date/Time Of Birth
    PhiField{u"GT1", 12, u"ST", K::identifier},  // Guarantor SSN
    PhiField{u"GT1", 13, u"DT", K::date_time},   // Guarantor Date - Begin
    PhiField{u"GT1", 14, u"DT", K::date_time},   // Guarantor Date - End
    PhiField{u"GT1", 16, u"XPN", K::person_name}, // Guarantor Employer Name
    PhiField{u"GT1", 17, u"XAD", K::address},    // Guarantor Employer Address
    PhiField{u"GT1", 18, u"XTN", K::telephone},  // Guarantor Employer Phone Number
    PhiField{u"GT1", 19, u"CX", K::identifier},  // Guarantor Employee ID Number
    PhiField{u"GT1", 21, u"XON", K::person_name}, // Guarantor Organization Name

    PhiField{u"IN1", 8, u"ST", K::identifier},    // Group Number
    PhiField{u"IN1", 10, u"CX", K::identifier},   // Insured's Group Emp ID
    PhiField{u"IN1", 11, u"XON", K::person_name}, // Insured's Group Emp Name
    PhiField{u"IN1", 12, u"DT", K::date_time},    // Plan Effective Date
    PhiField{u"IN1", 13, u"DT", K::date_time},    // Plan Expiration Date
    PhiField{u"IN1", 16, u"XPN", K::person_name}, // Name Of Insured
    PhiField{u"IN1", 18, u"TS", K::date_time, true},    // Insured's Date Of Birth
    PhiField{u"IN1", 19, u"XAD", K::address},     // Insured's Address
    PhiField{u"IN1", 36, u"ST", K::identifier},   // Policy Number
    PhiField{u"IN1", 44, u"XAD", K::address},     // Insured's Employer's Address
    PhiField{u"IN1", 49, u"CX", K::identifier},   // Insured's ID Number

    PhiField{u"IN2", 1, u"CX", K::identifier},    // Insured's Employee ID
    PhiField{u"IN2", 2, u"ST", K::identifier},    // Insured's Social Security Number
    PhiField{u"IN2", 3, u"XCN", K::person_name},  // Insured's Employer's Name and ID
    PhiField{u"IN2", 6, u"ST", K::identifier},    // Medicare Health Ins Card Number
    PhiField{u"IN2", 7, u"XPN", K::person_name},  // Insured's Medicaid Case Name
    PhiField{u"IN2", 8, u"ST", K::identifier},    // Insured's Medicaid Case Number
    PhiField{u"IN2", 63, u"XTN", K::telephone},   // Insured's Telephone Number - Home
    PhiField{u"IN2", 64, u"XTN", K::telephone},   // Insured's Employer Telephone Number

    PhiField{u"PV1", 7, u"XCN", K::person_name},  // Attending Doctor
    PhiField{u"PV1", 8, u"XCN", K::person_name},  // Referring Doctor
    PhiField{u"PV1", 9, u"XCN", K::person_name},  // Consulting Doctor
    PhiField{u"PV1", 17, u"XCN", K::person_name}, // Admitting Doctor
    PhiField{u"PV1", 19, u"CX", K::identifier},   // Visit Number
    PhiField{u"PV1", 44, u"TS", K::date_time},    // Admit Date/Time
    PhiField{u"PV1", 45, u"TS", K::date_time},    // Discharge Date/Time
    PhiField{u"PV1", 50, u"CX", K::identifier},   // Alternate Visit ID
    PhiField{u"PV1", 52, u"XCN", K::person_name}, // Other Healthcare Provider

    PhiField{u"PV2", 8, u"TS", K::date_time},  // Expected Admit Date/Time
    PhiField{u"PV2", 9, u"TS", K::date_time},  // Expected Discharge Date/Time
    PhiField{u"PV2", 26, u"DT", K::date_time}, // Previous Treatment Date
    PhiField{u"PV2", 33, u"TS", K::date_time}, // Expected Surgery Date and Time

    PhiField{u"MRG", 1, u"CX", K::identifier},   // Prior Patient Identifier List
    PhiField{u"MRG", 2, u"CX", K::identifier},   // Prior Alternate Patient ID
    PhiField{u"MRG", 3, u"CX", K::identifier},   // Prior Patient Account Number
    PhiField{u"MRG", 4, u"CX", K::identifier},   // Prior Patient ID
    PhiField{u"MRG", 5, u"CX", K::identifier},   // Prior Visit Number
    PhiField{u"MRG", 6, u"CX", K::identifier},   // Prior Alternate Visit ID
    PhiField{u"MRG", 7, u"XPN", K::person_name}, // Prior Patient Name

    PhiField{u"ORC", 2, u"EI", K::identifier},    // Placer Order Number
    PhiField{u"ORC", 3, u"EI", K::identifier},    // Filler Order Number
    PhiField{u"ORC", 4, u"EI", K::identifier},    // Placer Group Number
    PhiField{u"ORC", 9, u"TS", K::date_time},     // Date/Time of Transaction
    PhiField{u"ORC", 10, u"XCN", K::person_name}, // Entered By
    PhiField{u"ORC", 11, u"XCN", K::person_name}, // Verified By
    PhiField{u"ORC", 12, u"XCN", K::person_name}, // Ordering Provider
    PhiField{u"ORC", 14, u"XTN", K::telephone},   // Call Back Phone Number
    PhiField{u"ORC", 15, u"TS", K::date_time},    // Order Effective Date/Time
    PhiField{u"ORC", 19, u"XCN", K::person_name}, // Action By

    PhiField{u"OBR", 2, u"EI", K::identifier},    // Placer Order Number
    PhiField{u"OBR", 3, u"EI", K::identifier},    // Filler Order Number
    PhiField{u"OBR", 6, u"TS", K::date_time},     // Requested Date/Time
    PhiField{u"OBR", 7, u"TS", K::date_time},     // Observation Date/Time
    PhiField{u"OBR", 8, u"TS", K::date_time},     // Observation End Date/Time
    PhiField{u"OBR", 14, u"TS", K::date_time},    // Specimen Received Date/Time
    PhiField{u"OBR", 16, u"XCN", K::person_name}, // Ordering Provider
    PhiField{u"OBR", 17, u"XTN", K::telephone},   // Order Callback Phone Number
    PhiField{u"OBR", 22, u"TS", K::date_time},    // Results Rpt/Status Chng - Date/Time
    PhiField{u"OBR", 28, u"XCN", K::person_name}, // Result Copies To
    PhiField{u"OBR", 32, u"NDL", K::person_name}, // Principal Result Interpreter
    PhiField{u"OBR", 33, u"NDL", K::person_name}, // Assistant Result Interpreter
    PhiField{u"OBR", 34, u"NDL", K::person_name}, // Technician
    PhiField{u"OBR", 35, u"NDL", K::person_name}, // Transcriptionist
    PhiField{u"OBR", 36, u"TS", K::date_time},    // Scheduled Date/Time

    PhiField{u"OBX", 5, u"TX", K::free_text},     // Observation Value
    PhiField{u"OBX", 12, u"TS", K::date_time},    // Effective Date of Reference Range
    PhiField{u"OBX", 14, u"TS", K::date_time},    // Date/Time of the Observation
    PhiField{u"OBX", 16, u"XCN", K::person_name}, // Responsible Observer
    PhiField{u"OBX", 19, u"TS", K::date_time},    // Date/Time of the Analysis

    PhiField{u"NTE", 3, u"FT", K::free_text},     // Comment
    PhiField{u"NTE", 5, u"XCN", K::person_name},  // Entered By
    PhiField{u"NTE", 6, u"TS", K::date_time},     // Entered Date/Time

    PhiField{u"AL1", 6, u"DT", K::date_time}, // Identification Date

    PhiField{u"DG1", 5, u"TS", K::date_time},     // Diagnosis Date/Time
    PhiField{u"DG1", 16, u"XCN", K::person_name}, // Diagnosing Clinician
    PhiField{u"DG1", 19, u"TS", K::date_time},    // Attestation Date/Time

    PhiField{u"SCH", 1, u"EI", K::identifier},    // Placer Appointment ID
    PhiField{u"SCH", 2, u"EI", K::identifier},    // Filler Appointment ID
    PhiField{u"SCH", 12, u"XCN", K::person_name}, // Placer Contact Person
    PhiField{u"SCH", 13, u"XTN", K::telephone},   // Placer Contact Phone Number
    PhiField{u"SCH", 14, u"XAD", K::address},     // Placer Contact Address
    PhiField{u"SCH", 16, u"XCN", K::person_name}, // Filler Contact Person
    PhiField{u"SCH", 17, u"XTN", K::telephone},   // Filler Contact Phone Number
    PhiField{u"SCH", 18, u"XAD", K::address},     // Filler Contact Address
    PhiField{u"SCH", 20, u"XCN", K::person_name}, // Entered By Person
    PhiField{u"SCH", 21, u"XTN", K::telephone},   // Entered By Phone Number
    PhiField{u"SCH", 23, u"EI", K::identifier},   // Parent Placer Appointment ID
    PhiField{u"SCH", 24, u"EI", K::identifier},   // Parent Filler Appointment ID

    PhiField{u"AIP", 3, u"XCN", K::person_name}, // Personnel Resource ID
    PhiField{u"AIP", 6, u"TS", K::date_time},    // Start Date/Time
};

// The components of each data type that hold an identifier. FN (the family name inside XPN and XCN) keeps
// the surname in its 1st, 3rd and 5th subcomponents; SAD (the street inside XAD) the street in its 1st
// and 2nd and the dwelling number in its 3rd.
constexpr std::array components = {
    PhiComponent{u"XPN", 1, 1, R::family_name}, PhiComponent{u"XPN", 1, 3, R::family_name},
    PhiComponent{u"XPN", 1, 5, R::family_name}, PhiComponent{u"XPN", 2, 1, R::given_name},
    PhiComponent{u"XPN", 3, 1, R::given_name},

    PhiComponent{u"XCN", 1, 1, R::identifier},  PhiComponent{u"XCN", 2, 1, R::family_name},
    PhiComponent{u"XCN", 2, 3, R::family_name}, PhiComponent{u"XCN", 2, 5, R::family_name},
    PhiComponent{u"XCN", 3, 1, R::given_name},  PhiComponent{u"XCN", 4, 1, R::given_name},

    // NDL: its first component is a CNN, whose subcomponents are ID, family name, given name, middle name.
    PhiComponent{u"NDL", 1, 1, R::identifier},  PhiComponent{u"NDL", 1, 2, R::family_name},
    PhiComponent{u"NDL", 1, 3, R::given_name},  PhiComponent{u"NDL", 1, 4, R::given_name},

    PhiComponent{u"XON", 1, 1, R::family_name}, PhiComponent{u"XON", 3, 1, R::identifier},
    PhiComponent{u"XON", 10, 1, R::identifier},

    PhiComponent{u"CX", 1, 1, R::identifier},   PhiComponent{u"CX", 2, 1, R::identifier},
    PhiComponent{u"CX", 7, 1, R::date_time},    PhiComponent{u"CX", 8, 1, R::date_time},

    PhiComponent{u"EI", 1, 1, R::identifier},
    PhiComponent{u"ST", 1, 1, R::identifier},
    PhiComponent{u"IS", 1, 1, R::identifier},
    PhiComponent{u"DLN", 1, 1, R::identifier},  PhiComponent{u"DLN", 3, 1, R::date_time},

    PhiComponent{u"TS", 1, 1, R::date_time},
    PhiComponent{u"DT", 1, 1, R::date_time},

    PhiComponent{u"XAD", 1, 1, R::street},      PhiComponent{u"XAD", 1, 2, R::street},
    PhiComponent{u"XAD", 1, 3, R::identifier},  PhiComponent{u"XAD", 2, 1, R::street},
    PhiComponent{u"XAD", 3, 1, R::city},        PhiComponent{u"XAD", 5, 1, R::postal_code},
    PhiComponent{u"XAD", 8, 1, R::city},        PhiComponent{u"XAD", 9, 1, R::identifier},

    PhiComponent{u"XTN", 1, 1, R::telephone},   PhiComponent{u"XTN", 4, 1, R::email},
    PhiComponent{u"XTN", 6, 1, R::telephone},   PhiComponent{u"XTN", 7, 1, R::telephone},
    PhiComponent{u"XTN", 8, 1, R::telephone},   PhiComponent{u"XTN", 12, 1, R::telephone},
};

} // namespace

std::span<const PhiField> phi_fields()
{
    return fields;
}

std::span<const PhiComponent> phi_components()
{
    return components;
}

bool is_free_text(PhiKind kind)
{
    return kind == PhiKind::free_text;
}

const char16_t* phi_kind_name(PhiKind kind)
{
    switch (kind) {
    case PhiKind::person_name: return u"person name";
    case PhiKind::identifier: return u"identifier";
    case PhiKind::date_time: return u"date/time";
    case PhiKind::telephone: return u"telephone";
    case PhiKind::address: return u"address";
    case PhiKind::email: return u"e-mail";
    case PhiKind::free_text: return u"free text";
    }
    return u"";
}

std::optional<SurrogateRole> role_of(const PhiField& field, int component, int subcomponent)
{
    for (const PhiComponent& entry : components) {
        if (entry.component != component || entry.subcomponent != subcomponent
            || QStringView(entry.data_type) != QStringView(field.data_type))
            continue;
        if (entry.role == R::date_time && field.date_of_birth)
            return R::birth_date;
        if (entry.role == R::identifier && field.kind == K::address && QStringView(field.data_type) == u"ST")
            return R::city; // a birth place
        return entry.role;
    }
    return std::nullopt;
}

const std::vector<const PhiField*>* phi_fields_of(QStringView segment)
{
    // Built once: a message of a million fields looks each one up.
    static const QHash<QString, std::vector<const PhiField*>> by_segment = [] {
        QHash<QString, std::vector<const PhiField*>> index;
        for (const PhiField& entry : fields) {
            auto& list = index[QString::fromUtf16(entry.segment)];
            if (list.size() <= std::size_t(entry.field))
                list.resize(entry.field + 1, nullptr);
            list[entry.field] = &entry;
        }
        return index;
    }();
    const auto hit = by_segment.constFind(segment.toString());
    return hit == by_segment.cend() ? nullptr : &*hit;
}

const PhiField* find_phi_field(QStringView segment, int field)
{
    const auto* list = phi_fields_of(segment);
    if (!list || field < 0 || std::size_t(field) >= list->size())
        return nullptr;
    return (*list)[field];
}
