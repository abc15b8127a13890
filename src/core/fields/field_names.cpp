/*
 * Gives readable names and data types for HL7 positions such as segment, field, component and
 * subcomponent, adjusted to the message version. The data is kept as compact UTF-16 strings, which
 * are split into hash tables on the first lookup and not changed afterwards. A field lookup takes
 * the entry by position, rejects it if it appeared after the requested version, applies the
 * version overrides and then renames types for later versions. The type found this way is the key
 * for the component lookup, and the component's type is in turn the key for the subcomponent, so
 * element_name walks a path by following type names.
 */
#include "core/fields/field_names.h"

#include "core/message/hl7_parser.h"

#include <QHash>
#include <QStringList>

#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Version 2.5.1 names and types, written from the published standard. Each field is "Name:TYPE" or
// "Name:TYPE:first version" when the field appeared after 2.3; fields are separated by ';'.
struct SegmentTable
{
    // Key of the row, matched exactly and with regard to case. It must be unique in SEGMENTS,
    // because the rows are inserted into a hash where a later row with the same key replaces the
    // earlier one.
    const char16_t* segment;
    const char16_t* title; // empty: the parser's description
    // The field number is not written anywhere: it is the item's position in this string, counted
    // from 1. A new field therefore belongs at the end, and inserting or removing one in the
    // middle renumbers the fields after it. In PID, for example, "Patient Name:XPN" is the fifth
    // item and so answers for PID-5.
    const char16_t* fields;
};

// The adjacent literals of a row join into one string, so the ';' at the end of a source line
// matters. Without it, "Religion:CE" followed by "Patient Account Number:CX" would be read as one
// field named "Religion" of type "CEPatient Account Number", and later fields would move down by
// one. The last item has no ';', since that would add an empty field. A name may contain commas,
// slashes and parentheses, but not ':' or ';'. Versions are written without dots, so 2.4 is 240
// and 2.5.1 is 251.
const SegmentTable SEGMENTS[] = {
    {u"MSH", u"", u"Field Separator:ST;Encoding Characters:ST;Sending Application:HD;Sending Facility:HD;"
     u"Receiving Application:HD;Receiving Facility:HD;Date/Time Of Message:TS;Security:ST;Message Type:MSG;"
     u"Message Control ID:ST;Processing ID:PT;Version ID:VID;Sequence Number:NM;Continuation Pointer:ST;"
     u"Accept Acknowledgment Type:ID;Application Acknowledgment Type:ID;Country Code:ID;Character Set:ID;"
     u"Principal Language Of Message:CE;Alternate Character Set Handling Scheme:ID:231;"
     u"Message Profile Identifier:EI:240;Sending Responsible Organization:XON:270;"
     u"Receiving Responsible Organization:XON:270;Sending Network Address:HD:270;"
     u"Receiving Network Address:HD:270"},
    {u"EVN", u"Event Type", u"Event Type Code:ID;Recorded Date/Time:TS;Date/Time Planned Event:TS;"
     u"Event Reason Code:IS;Operator ID:XCN;Event Occurred:TS;Event Facility:HD:240"},
    {u"PID", u"", u"Set ID - PID:SI;Patient ID:CX;Patient Identifier List:CX;Alternate Patient ID - PID:CX;"
     u"Patient Name:XPN;Mother's Maiden Name:XPN;Date/Time of Birth:TS;Administrative Sex:IS;Patient Alias:XPN;"
     u"Race:CE;Patient Address:XAD;County Code:IS;Phone Number - Home:XTN;Phone Number - Business:XTN;"
     u"Primary Language:CE;Marital Status:CE;Religion:CE;Patient Account Number:CX;SSN Number - Patient:ST;"
     u"Driver's License Number - Patient:DLN;Mother's Identifier:CX;Ethnic Group:CE;Birth Place:ST;"
     u"Multiple Birth Indicator:ID;Birth Order:NM;Citizenship:CE;Veterans Military Status:CE;Nationality:CE;"
     u"Patient Death Date and Time:TS;Patient Death Indicator:ID;Identity Unknown Indicator:ID:240;"
     u"Identity Reliability Code:IS:240;Last Update Date/Time:TS:240;Last Update Facility:HD:240;"
     u"Species Code:CE:240;Breed Code:CE:240;Strain:ST:240;Production Class Code:CE:240;"
     u"Tribal Citizenship:CWE:250"},
    {u"PD1", u"", u"Living Dependency:IS;Living Arrangement:IS;Patient Primary Facility:XON;"
     u"Patient Primary Care Provider Name & ID No.:XCN;Student Indicator:IS;Handicap:IS;Living Will Code:IS;"
     u"Organ Donor Code:IS;Separate Bill:ID;Duplicate Patient:CX;Publicity Code:CE;Protection Indicator:ID;"
     u"Protection Indicator Effective Date:DT:240;Place of Worship:XON:240;Advance Directive Code:CE:240;"
     u"Immunization Registry Status:IS:240;Immunization Registry Status Effective Date:DT:240;"
     u"Publicity Code Effective Date:DT:240;Military Branch:IS:250;Military Rank/Grade:IS:250;"
     u"Military Status:IS:250"},
    {u"PV1", u"", u"Set ID - PV1:SI;Patient Class:IS;Assigned Patient Location:PL;Admission Type:IS;"
     u"Preadmit Number:CX;Prior Patient Location:PL;Attending Doctor:XCN;Referring Doctor:XCN;"
     u"Consulting Doctor:XCN;Hospital Service:IS;Temporary Location:PL;Preadmit Test Indicator:IS;"
     u"Re-admission Indicator:IS;Admit Source:IS;Ambulatory Status:IS;VIP Indicator:IS;Admitting Doctor:XCN;"
     u"Patient Type:IS;Visit Number:CX;Financial Class:FC;Charge Price Indicator:IS;Courtesy Code:IS;"
     u"Credit Rating:IS;Contract Code:IS;Contract Effective Date:DT;Contract Amount:NM;Contract Period:NM;"
     u"Interest Code:IS;Transfer to Bad Debt Code:IS;Transfer to Bad Debt Date:DT;Bad Debt Agency Code:IS;"
     u"Bad Debt Transfer Amount:NM;Bad Debt Recovery Amount:NM;Delete Account Indicator:IS;"
     u"Delete Account Date:DT;Discharge Disposition:IS;Discharged to Location:DLD;Diet Type:CE;"
     u"Servicing Facility:IS;Bed Status:IS;Account Status:IS;Pending Location:PL;Prior Temporary Location:PL;"
     u"Admit Date/Time:TS;Discharge Date/Time:TS;Current Patient Balance:NM;Total Charges:NM;"
     u"Total Adjustments:NM;Total Payments:NM;Alternate Visit ID:CX;Visit Indicator:IS;"
     u"Other Healthcare Provider:XCN"},
    {u"PV2", u"", u"Prior Pending Location:PL;Accommodation Code:CE;Admit Reason:CE;Transfer Reason:CE;"
     u"Patient Valuables:ST;Patient Valuables Location:ST;Visit User Code:IS;Expected Admit Date/Time:TS;"
     u"Expected Discharge Date/Time:TS;Estimated Length of Inpatient Stay:NM;Actual Length of Inpatient Stay:NM;"
     u"Visit Description:ST;Referral Source Code:XCN;Previous Service Date:DT;"
     u"Employment Illness Related Indicator:ID;Purge Status Code:IS;Purge Status Date:DT;"
     u"Special Program Code:IS;Retention Indicator:ID;Expected Number of Insurance Plans:NM;"
     u"Visit Publicity Code:IS;Visit Protection Indicator:ID;Clinic Organization Name:XON;"
     u"Patient Status Code:IS;Visit Priority Code:IS;Previous Treatment Date:DT;"
     u"Expected Discharge Disposition:IS;Signature on File Date:DT;First Similar Illness Date:DT;"
     u"Patient Charge Adjustment Code:CE;Recurring Service Code:IS;Billing Media Code:ID;"
     u"Expected Surgery Date and Time:TS;Military Partnership Code:ID;Military Non-Availability Code:ID;"
     u"Newborn Baby Indicator:ID;Baby Detained Indicator:ID;Mode of Arrival Code:CE:240;"
     u"Recreational Drug Use Code:CE:240;Admission Level of Care Code:CE:240;Precaution Code:CE:240;"
     u"Patient Condition Code:CE:240;Living Will Code:IS:240;Organ Donor Code:IS:240;"
     u"Advance Directive Code:CE:240;Patient Status Effective Date:DT:240;"
     u"Expected LOA Return Date/Time:TS:240;Expected Pre-admission Testing Date/Time:TS:250;"
     u"Notify Clergy Code:IS:250"},
    {u"DB1", u"", u"Set ID - DB1:SI;Disabled Person Code:IS;Disabled Person Identifier:CX;Disability Indicator:ID;"
     u"Disability Start Date:DT;Disability End Date:DT;Disability Return to Work Date:DT;"
     u"Disability Unable to Work Date:DT"},
    {u"OBX", u"", u"Set ID - OBX:SI;Value Type:ID;Observation Identifier:CE;Observation Sub-ID:ST;"
     u"Observation Value:varies;Units:CE;References Range:ST;Abnormal Flags:IS;Probability:NM;"
     u"Nature of Abnormal Test:ID;Observation Result Status:ID;Effective Date of Reference Range:TS;"
     u"User Defined Access Checks:ST;Date/Time of the Observation:TS;Producer's ID:CE;Responsible Observer:XCN;"
     u"Observation Method:CE;Equipment Instance Identifier:EI:240;Date/Time of the Analysis:TS:240;"
     u"Observation Site:CWE:270;Observation Instance Identifier:EI:270;Mood Code:CNE:270;"
     u"Performing Organization Name:XON:270;Performing Organization Address:XAD:270;"
     u"Performing Organization Medical Director:XCN:270;Patient Results Release Category:ID:280"},
    {u"AL1", u"", u"Set ID - AL1:SI;Allergen Type Code:CE;Allergen Code/Mnemonic/Description:CE;"
     u"Allergy Severity Code:CE;Allergy Reaction Code:ST;Identification Date:DT"},
    {u"DG1", u"", u"Set ID - DG1:SI;Diagnosis Coding Method:ID;Diagnosis Code - DG1:CE;Diagnosis Description:ST;"
     u"Diagnosis Date/Time:TS;Diagnosis Type:IS;Major Diagnostic Category:CE;Diagnostic Related Group:CE;"
     u"DRG Approval Indicator:ID;DRG Grouper Review Code:IS;Outlier Type:CE;Outlier Days:NM;Outlier Cost:CP;"
     u"Grouper Version And Type:ST;Diagnosis Priority:ID;Diagnosing Clinician:XCN;Diagnosis Classification:IS;"
     u"Confidential Indicator:ID;Attestation Date/Time:TS;Diagnosis Identifier:EI:250;"
     u"Diagnosis Action Code:ID:250"},
    {u"DRG", u"", u"Diagnostic Related Group:CE;DRG Assigned Date/Time:TS;DRG Approval Indicator:ID;"
     u"DRG Grouper Review Code:IS;Outlier Type:CE;Outlier Days:NM;Outlier Cost:CP;DRG Payor:IS;"
     u"Outlier Reimbursement:CP;Confidential Indicator:ID;DRG Transfer Type:IS:240"},
    {u"PR1", u"", u"Set ID - PR1:SI;Procedure Coding Method:IS;Procedure Code:CE;Procedure Description:ST;"
     u"Procedure Date/Time:TS;Procedure Functional Type:IS;Procedure Minutes:NM;Anesthesiologist:XCN;"
     u"Anesthesia Code:IS;Anesthesia Minutes:NM;Surgeon:XCN;Procedure Practitioner:XCN;Consent Code:CE;"
     u"Procedure Priority:ID;Associated Diagnosis Code:CE;Procedure Code Modifier:CE;"
     u"Procedure DRG Type:IS:240;Tissue Type Code:CE:240;Procedure Identifier:EI:250;"
     u"Procedure Action Code:ID:250"},
    {u"GT1", u"", u"Set ID - GT1:SI;Guarantor Number:CX;Guarantor Name:XPN;Guarantor Spouse Name:XPN;"
     u"Guarantor Address:XAD;Guarantor Ph Num - Home:XTN;Guarantor Ph Num - Business:XTN;"
     u"Guarantor Date/Time Of Birth:TS;Guarantor Administrative Sex:IS;Guarantor Type:IS;"
     u"Guarantor Relationship:CE;Guarantor SSN:ST;Guarantor Date - Begin:DT;Guarantor Date - End:DT;"
     u"Guarantor Priority:NM;Guarantor Employer Name:XPN;Guarantor Employer Address:XAD;"
     u"Guarantor Employer Phone Number:XTN;Guarantor Employee ID Number:CX;Guarantor Employment Status:IS;"
     u"Guarantor Organization Name:XON;Guarantor Billing Hold Flag:ID;Guarantor Credit Rating Code:CE;"
     u"Guarantor Death Date And Time:TS;Guarantor Death Flag:ID;Guarantor Charge Adjustment Code:CE;"
     u"Guarantor Household Annual Income:CP;Guarantor Household Size:NM;Guarantor Employer ID Number:CX;"
     u"Guarantor Marital Status Code:CE;Guarantor Hire Effective Date:DT;Employment Stop Date:DT;"
     u"Living Dependency:IS;Ambulatory Status:IS;Citizenship:CE;Primary Language:CE;Living Arrangement:IS;"
     u"Publicity Code:CE;Protection Indicator:ID;Student Indicator:IS;Religion:CE;Mother's Maiden Name:XPN;"
     u"Nationality:CE;Ethnic Group:CE;Contact Person's Name:XPN;Contact Person's Telephone Number:XTN;"
     u"Contact Reason:CE;Contact Relationship:IS;Job Title:ST;Job Code/Class:JCC;"
     u"Guarantor Employer's Organization Name:XON;Handicap:IS;Job Status:IS;Guarantor Financial Class:FC;"
     u"Guarantor Race:CE;Guarantor Birth Place:ST:250;VIP Indicator:IS:250"},
    {u"NK1", u"", u"Set ID - NK1:SI;Name:XPN;Relationship:CE;Address:XAD;Phone Number:XTN;"
     u"Business Phone Number:XTN;Contact Role:CE;Start Date:DT;End Date:DT;"
     u"Next of Kin / Associated Parties Job Title:ST;Next of Kin / Associated Parties Job Code/Class:JCC;"
     u"Next of Kin / Associated Parties Employee Number:CX;Organization Name - NK1:XON;Marital Status:CE;"
     u"Administrative Sex:IS;Date/Time of Birth:TS;Living Dependency:IS;Ambulatory Status:IS;Citizenship:CE;"
     u"Primary Language:CE;Living Arrangement:IS;Publicity Code:CE;Protection Indicator:ID;"
     u"Student Indicator:IS;Religion:CE;Mother's Maiden Name:XPN;Nationality:CE;Ethnic Group:CE;"
     u"Contact Reason:CE;Contact Person's Name:XPN;Contact Person's Telephone Number:XTN;"
     u"Contact Person's Address:XAD;Next of Kin/Associated Party's Identifiers:CX;Job Status:IS;Race:CE;"
     u"Handicap:IS;Contact Person Social Security Number:ST;Next of Kin Birth Place:ST:250;"
     u"VIP Indicator:IS:250"},
    {u"ACC", u"", u"Accident Date/Time:TS;Accident Code:CE;Accident Location:ST;Auto Accident State:CE;"
     u"Accident Job Related Indicator:ID;Accident Death Indicator:ID;Entered By:XCN:240;"
     u"Accident Description:ST:240;Brought In By:ST:240;Police Notified Indicator:ID:240;"
     u"Accident Address:XAD:250"},
    {u"UB1", u"", u"Set ID - UB1:SI;Blood Deductible (43):NM;Blood Furnished-Pints Of (40):NM;"
     u"Blood Replaced-Pints (41):NM;Blood Not Replaced-Pints (42):NM;Co-Insurance Days (25):NM;"
     u"Condition Code (35-39):IS;Covered Days - (23):NM;Non Covered Days - (24):NM;"
     u"Value Amount & Code (46-49):UVC;Number Of Grace Days (90):NM;Special Program Indicator (44):CE;"
     u"PSRO/UR Approval Indicator (87):CE;PSRO/UR Approved Stay-Fm (88):DT;PSRO/UR Approved Stay-To (89):DT;"
     u"Occurrence (28-32):OCD;Occurrence Span (33):CE;Occur Span Start Date (33):DT;"
     u"Occur Span End Date (33):DT;UB-82 Locator 2:ST;UB-82 Locator 9:ST;UB-82 Locator 27:ST;"
     u"UB-82 Locator 45:ST"},
    {u"UB2", u"", u"Set ID - UB2:SI;Co-Insurance Days (9):ST;Condition Code (24-30):IS;Covered Days (7):ST;"
     u"Non-Covered Days (8):ST;Value Amount & Code:UVC;Occurrence Code & Date (32-35):OCD;"
     u"Occurrence Span Code/Dates (36):OSP;UB92 Locator 2 (State):ST;UB92 Locator 11 (State):ST;"
     u"UB92 Locator 31 (National):ST;Document Control Number:ST;UB92 Locator 49 (National):ST;"
     u"UB92 Locator 56 (State):ST;UB92 Locator 57 (National):ST;UB92 Locator 78 (State):ST;"
     u"Special Visit Count:NM"},
    {u"PDA", u"", u"Death Cause Code:CE;Death Location:PL;Death Certified Indicator:ID;"
     u"Death Certificate Signed Date/Time:TS;Death Certified By:XCN;Autopsy Indicator:ID;"
     u"Autopsy Start and End Date/Time:DR;Autopsy Performed By:XCN;Coroner Indicator:ID"},
    {u"ORC", u"Common Order", u"Order Control:ID;Placer Order Number:EI;Filler Order Number:EI;"
     u"Placer Group Number:EI;Order Status:ID;Response Flag:ID;Quantity/Timing:TQ;Parent:EIP;"
     u"Date/Time of Transaction:TS;Entered By:XCN;Verified By:XCN;Ordering Provider:XCN;Enterer's Location:PL;"
     u"Call Back Phone Number:XTN;Order Effective Date/Time:TS;Order Control Code Reason:CE;"
     u"Entering Organization:CE;Entering Device:CE;Action By:XCN;Advanced Beneficiary Notice Code:CE:240;"
     u"Ordering Facility Name:XON:240;Ordering Facility Address:XAD:240;Ordering Facility Phone Number:XTN:240;"
     u"Ordering Provider Address:XAD:240;Order Status Modifier:CWE:250;"
     u"Advanced Beneficiary Notice Override Reason:CWE:250;Filler's Expected Availability Date/Time:TS:250;"
     u"Confidentiality Code:CWE:250;Order Type:CWE:250;Enterer Authorization Mode:CNE:250;"
     u"Parent Universal Service Identifier:CWE:251"},
    {u"OBR", u"Observation Request", u"Set ID - OBR:SI;Placer Order Number:EI;Filler Order Number:EI;"
     u"Universal Service Identifier:CE;Priority - OBR:ID;Requested Date/Time:TS;Observation Date/Time:TS;"
     u"Observation End Date/Time:TS;Collection Volume:CQ;Collector Identifier:XCN;Specimen Action Code:ID;"
     u"Danger Code:CE;Relevant Clinical Information:ST;Specimen Received Date/Time:TS;Specimen Source:SPS;"
     u"Ordering Provider:XCN;Order Callback Phone Number:XTN;Placer Field 1:ST;Placer Field 2:ST;"
     u"Filler Field 1:ST;Filler Field 2:ST;Results Rpt/Status Chng - Date/Time:TS;Charge to Practice:MOC;"
     u"Diagnostic Serv Sect ID:ID;Result Status:ID;Parent Result:PRL;Quantity/Timing:TQ;Result Copies To:XCN;"
     u"Parent:EIP;Transportation Mode:ID;Reason for Study:CE;Principal Result Interpreter:NDL;"
     u"Assistant Result Interpreter:NDL;Technician:NDL;Transcriptionist:NDL;Scheduled Date/Time:TS;"
     u"Number of Sample Containers:NM;Transport Logistics of Collected Sample:CE;Collector's Comment:CE;"
     u"Transport Arrangement Responsibility:CE;Transport Arranged:ID;Escort Required:ID;"
     u"Planned Patient Transport Comment:CE;Procedure Code:CE:240;Procedure Code Modifier:CE:240;"
     u"Placer Supplemental Service Information:CE:250;Filler Supplemental Service Information:CE:250;"
     u"Medically Necessary Duplicate Procedure Reason:CWE:250;Result Handling:IS:250;"
     u"Parent Universal Service Identifier:CWE:251"},
    {u"NTE", u"Notes and Comments", u"Set ID - NTE:SI;Source of Comment:ID;Comment:FT;Comment Type:CE:240"},
    {u"IN1", u"Insurance", u"Set ID - IN1:SI;Insurance Plan ID:CE;Insurance Company ID:CX;"
     u"Insurance Company Name:XON;Insurance Company Address:XAD;Insurance Co Contact Person:XPN;"
     u"Insurance Co Phone Number:XTN;Group Number:ST;Group Name:XON;Insured's Group Emp ID:CX;"
     u"Insured's Group Emp Name:XON;Plan Effective Date:DT;Plan Expiration Date:DT;Authorization Information:AUI;"
     u"Plan Type:IS;Name Of Insured:XPN;Insured's Relationship To Patient:CE;Insured's Date Of Birth:TS;"
     u"Insured's Address:XAD;Assignment Of Benefits:IS;Coordination Of Benefits:IS;Coord Of Ben. Priority:ST;"
     u"Notice Of Admission Flag:ID;Notice Of Admission Date:DT;Report Of Eligibility Flag:ID;"
     u"Report Of Eligibility Date:DT;Release Information Code:IS;Pre-Admit Cert (PAC):ST;"
     u"Verification Date/Time:TS;Verification By:XCN;Type Of Agreement Code:IS;Billing Status:IS;"
     u"Lifetime Reserve Days:NM;Delay Before L.R. Day:NM;Company Plan Code:IS;Policy Number:ST;"
     u"Policy Deductible:CP;Policy Limit - Amount:CP;Policy Limit - Days:NM;Room Rate - Semi-Private:CP;"
     u"Room Rate - Private:CP;Insured's Employment Status:CE;Insured's Administrative Sex:IS;"
     u"Insured's Employer's Address:XAD;Verification Status:ST;Prior Insurance Plan ID:IS;Coverage Type:IS;"
     u"Handicap:IS;Insured's ID Number:CX;Signature Code:IS:250;Signature Code Date:DT:250;"
     u"Insured's Birth Place:ST:250;VIP Indicator:IS:250"},
    {u"IN2", u"Insurance Additional Information", u"Insured's Employee ID:CX;Insured's Social Security Number:ST;"
     u"Insured's Employer's Name and ID:XCN;Employer Information Data:IS;Mail Claim Party:IS;"
     u"Medicare Health Ins Card Number:ST;Medicaid Case Name:XPN;Medicaid Case Number:ST;"
     u"Military Sponsor Name:XPN;Military ID Number:ST;Dependent Of Military Recipient:CE;"
     u"Military Organization:ST;Military Station:ST;Military Service:IS;Military Rank/Grade:IS;"
     u"Military Status:IS;Military Retire Date:DT;Military Non-Avail Cert On File:ID;Baby Coverage:ID;"
     u"Combine Baby Bill:ID;Blood Deductible:ST;Special Coverage Approval Name:XPN;"
     u"Special Coverage Approval Title:ST;Non-Covered Insurance Code:IS;Payor ID:CX;Payor Subscriber ID:CX;"
     u"Eligibility Source:IS;Room Coverage Type/Amount:RMC;Policy Type/Amount:PTA;Daily Deductible:DDI;"
     u"Living Dependency:IS;Ambulatory Status:IS;Citizenship:CE;Primary Language:CE;Living Arrangement:IS;"
     u"Publicity Code:CE;Protection Indicator:ID;Student Indicator:IS;Religion:CE;Mother's Maiden Name:XPN;"
     u"Nationality:CE;Ethnic Group:CE;Marital Status:CE;Insured's Employment Start Date:DT;"
     u"Employment Stop Date:DT;Job Title:ST;Job Code/Class:JCC;Job Status:IS;Employer Contact Person Name:XPN;"
     u"Employer Contact Person Phone Number:XTN;Employer Contact Reason:IS;Insured's Contact Person's Name:XPN;"
     u"Insured's Contact Person Phone Number:XTN;Insured's Contact Person Reason:IS;"
     u"Relationship to the Patient Start Date:DT;Relationship to the Patient Stop Date:DT;"
     u"Insurance Co. Contact Reason:IS;Insurance Co Contact Phone Number:XTN;Policy Scope:IS;Policy Source:IS;"
     u"Patient Member Number:CX;Guarantor's Relationship to Insured:CE;Insured's Phone Number - Home:XTN;"
     u"Insured's Employer Phone Number:XTN;Military Handicapped Program:CE;Suspend Flag:ID;Copay Limit Flag:ID;"
     u"Stoploss Limit Flag:ID;Insured Organization Name and ID:XON;Insured Employer Organization Name and ID:XON;"
     u"Race:CE;CMS Patient's Relationship to Insured:CE"},
    {u"MRG", u"Merge Patient Information", u"Prior Patient Identifier List:CX;Prior Alternate Patient ID:CX;"
     u"Prior Patient Account Number:CX;Prior Patient ID:CX;Prior Visit Number:CX;Prior Alternate Visit ID:CX;"
     u"Prior Patient Name:XPN"},
    {u"TXA", u"Transcription Document Header", u"Set ID- TXA:SI;Document Type:IS;"
     u"Document Content Presentation:ID;Activity Date/Time:TS;Primary Activity Provider Code/Name:XCN;"
     u"Origination Date/Time:TS;Transcription Date/Time:TS;Edit Date/Time:TS;Originator Code/Name:XCN;"
     u"Assigned Document Authenticator:XCN;Transcriptionist Code/Name:XCN;Unique Document Number:EI;"
     u"Parent Document Number:EI;Placer Order Number:EI;Filler Order Number:EI;Unique Document File Name:ST;"
     u"Document Completion Status:ID;Document Confidentiality Status:ID;Document Availability Status:ID;"
     u"Document Storage Status:ID;Document Change Reason:ST;Authentication Person, Time Stamp:PPN;"
     u"Distributed Copies (Code and Name of Recipients):XCN"},
    {u"SCH", u"Scheduling Activity Information", u"Placer Appointment ID:EI;Filler Appointment ID:EI;"
     u"Occurrence Number:NM;Placer Group Number:EI;Schedule ID:CE;Event Reason:CE;Appointment Reason:CE;"
     u"Appointment Type:CE;Appointment Duration:NM;Appointment Duration Units:CE;"
     u"Appointment Timing Quantity:TQ;Placer Contact Person:XCN;Placer Contact Phone Number:XTN;"
     u"Placer Contact Address:XAD;Placer Contact Location:PL;Filler Contact Person:XCN;"
     u"Filler Contact Phone Number:XTN;Filler Contact Address:XAD;Filler Contact Location:PL;"
     u"Entered By Person:XCN;Entered By Phone Number:XTN;Entered By Location:PL;"
     u"Parent Placer Appointment ID:EI;Parent Filler Appointment ID:EI;Filler Status Code:CE;"
     u"Placer Order Number:EI:240;Filler Order Number:EI:240"},
    {u"AIS", u"Appointment Information", u"Set ID - AIS:SI;Segment Action Code:ID;"
     u"Universal Service Identifier:CE;Start Date/Time:TS;Start Date/Time Offset:NM;"
     u"Start Date/Time Offset Units:CE;Duration:NM;Duration Units:CE;Allow Substitution Code:IS;"
     u"Filler Status Code:CE;Placer Supplemental Service Information:CE:250;"
     u"Filler Supplemental Service Information:CE:250"},
    {u"RXA", u"Pharmacy/Treatment Administration", u"Give Sub-ID Counter:NM;Administration Sub-ID Counter:NM;"
     u"Date/Time Start of Administration:TS;Date/Time End of Administration:TS;Administered Code:CE;"
     u"Administered Amount:NM;Administered Units:CE;Administered Dosage Form:CE;Administration Notes:CE;"
     u"Administering Provider:XCN;Administered-at Location:LA2;Administered Per (Time Unit):ST;"
     u"Administered Strength:NM;Administered Strength Units:CE;Substance Lot Number:ST;"
     u"Substance Expiration Date:TS;Substance Manufacturer Name:CE;Substance/Treatment Refusal Reason:CE;"
     u"Indication:CE;Completion Status:ID;Action Code - RXA:ID;System Entry Date/Time:TS;"
     u"Administered Drug Strength Volume:NM:250;Administered Drug Strength Volume Units:CWE:250;"
     u"Administered Barcode Identifier:CWE:250;Pharmacy Order Type:ID:250"},
    {u"RXE", u"Pharmacy/Treatment Encoded Order", u"Quantity/Timing:TQ;Give Code:CE;Give Amount - Minimum:NM;"
     u"Give Amount - Maximum:NM;Give Units:CE;Give Dosage Form:CE;Provider's Administration Instructions:CE;"
     u"Deliver-To Location:LA1;Substitution Status:ID;Dispense Amount:NM;Dispense Units:CE;"
     u"Number Of Refills:NM;Ordering Provider's DEA Number:XCN;Pharmacist/Treatment Supplier's Verifier ID:XCN;"
     u"Prescription Number:ST;Number of Refills Remaining:NM;Number of Refills/Doses Dispensed:NM;"
     u"D/T of Most Recent Refill or Dose Dispensed:TS;Total Daily Dose:CQ;Needs Human Review:ID;"
     u"Pharmacy/Treatment Supplier's Special Dispensing Instructions:CE;Give Per (Time Unit):ST;"
     u"Give Rate Amount:ST;Give Rate Units:CE;Give Strength:NM;Give Strength Units:CE;Give Indication:CE;"
     u"Dispense Package Size:NM;Dispense Package Size Unit:CE;Dispense Package Method:ID;"
     u"Supplementary Code:CE:240;Original Order Date/Time:TS:250;Give Drug Strength Volume:NM:250;"
     u"Give Drug Strength Volume Units:CWE:250;Controlled Substance Schedule:CWE:250;Formulary Status:ID:250;"
     u"Pharmaceutical Substance Alternative:CWE:250;Pharmacy of Most Recent Fill:CWE:250;"
     u"Initial Dispense Amount:NM:250;Dispensing Pharmacy:CWE:250;Dispensing Pharmacy Address:XAD:250;"
     u"Deliver-to Patient Location:PL:250;Deliver-to Address:XAD:250;Pharmacy Order Type:ID:250"},
    {u"RXO", u"Pharmacy/Treatment Order", u"Requested Give Code:CE;Requested Give Amount - Minimum:NM;"
     u"Requested Give Amount - Maximum:NM;Requested Give Units:CE;Requested Dosage Form:CE;"
     u"Provider's Pharmacy/Treatment Instructions:CE;Provider's Administration Instructions:CE;"
     u"Deliver-To Location:LA1;Allow Substitutions:ID;Requested Dispense Code:CE;"
     u"Requested Dispense Amount:NM;Requested Dispense Units:CE;Number Of Refills:NM;"
     u"Ordering Provider's DEA Number:XCN;Pharmacist/Treatment Supplier's Verifier ID:XCN;"
     u"Needs Human Review:ID;Requested Give Per (Time Unit):ST;Requested Give Strength:NM;"
     u"Requested Give Strength Units:CE;Indication:CE;Requested Give Rate Amount:ST;"
     u"Requested Give Rate Units:CE;Total Daily Dose:CQ;Supplementary Code:CE:240;"
     u"Requested Drug Strength Volume:NM:250;Requested Drug Strength Volume Units:CWE:250;"
     u"Pharmacy Order Type:ID:250;Dispensing Interval:NM:250"},
    {u"RXR", u"Pharmacy/Treatment Route", u"Route:CE;Administration Site:CWE;Administration Device:CE;"
     u"Administration Method:CWE;Routing Instruction:CE;Administration Site Modifier:CWE:250"},
    {u"SPM", u"Specimen", u"Set ID - SPM:SI:250;Specimen ID:EIP:250;Specimen Parent IDs:EIP:250;"
     u"Specimen Type:CWE:250;Specimen Type Modifier:CWE:250;Specimen Additives:CWE:250;"
     u"Specimen Collection Method:CWE:250;Specimen Source Site:CWE:250;Specimen Source Site Modifier:CWE:250;"
     u"Specimen Collection Site:CWE:250;Specimen Role:CWE:250;Specimen Collection Amount:CQ:250;"
     u"Grouped Specimen Count:NM:250;Specimen Description:ST:250;Specimen Handling Code:CWE:250;"
     u"Specimen Risk Code:CWE:250;Specimen Collection Date/Time:DR:250;Specimen Received Date/Time:TS:250;"
     u"Specimen Expiration Date/Time:TS:250;Specimen Availability:ID:250;Specimen Reject Reason:CWE:250;"
     u"Specimen Quality:CWE:250;Specimen Appropriateness:CWE:250;Specimen Condition:CWE:250;"
     u"Specimen Current Quantity:CQ:250;Number of Specimen Containers:NM:250;Container Type:CWE:250;"
     u"Container Condition:CWE:250;Specimen Child Role:CWE:250"},
    {u"TQ1", u"Timing/Quantity", u"Set ID - TQ1:SI:250;Quantity:CQ:250;Repeat Pattern:RPT:250;"
     u"Explicit Time:TM:250;Relative Time and Units:CQ:250;Service Duration:CQ:250;Start date/time:TS:250;"
     u"End date/time:TS:250;Priority:CWE:250;Condition text:TX:250;Text instruction:TX:250;"
     u"Conjunction:ID:250;Occurrence duration:CQ:250;Total occurrences:NM:250"},
    {u"MSA", u"Message Acknowledgment", u"Acknowledgment Code:ID;Message Control ID:ST;Text Message:ST;"
     u"Expected Sequence Number:NM;Delayed Acknowledgment Type:ID;Error Condition:CE;"
     u"Message Waiting Number:NM:270;Message Waiting Priority:ID:270"},
    {u"ERR", u"Error", u"Error Code and Location:ELD;Error Location:ERL:250;HL7 Error Code:CWE:250;"
     u"Severity:ID:250;Application Error Code:CWE:250;Application Error Parameter:ST:250;"
     u"Diagnostic Information:TX:250;User Message:TX:250;Inform Person Indicator:IS:250;"
     u"Override Type:CWE:250;Override Reason Code:CWE:250;Help Desk Contact Point:XTN:250"},
    {u"QRD", u"Original-Style Query Definition", u"Query Date/Time:TS;Query Format Code:ID;Query Priority:ID;"
     u"Query ID:ST;Deferred Response Type:ID;Deferred Response Date/Time:TS;Quantity Limited Request:CQ;"
     u"Who Subject Filter:XCN;What Subject Filter:CE;What Department Data Code:CE;"
     u"What Data Code Value Qual.:VR;Query Results Level:ID"},
    {u"QPD", u"Query Parameter Definition", u"Message Query Name:CE:240;Query Tag:ST:240;"
     u"User Parameters (in successive fields):varies:240"},
    {u"QAK", u"Query Acknowledgment", u"Query Tag:ST;Query Response Status:ID;Message Query Name:CE:240;"
     u"Hit Count:NM:240;This payload:NM:240;Hits remaining:NM:240"},
    {u"FHS", u"File Header", u"File Field Separator:ST;File Encoding Characters:ST;File Sending Application:HD;"
     u"File Sending Facility:HD;File Receiving Application:HD;File Receiving Facility:HD;"
     u"File Creation Date/Time:TS;File Security:ST;File Name/ID:ST;File Header Comment:ST;File Control ID:ST;"
     u"Reference File Control ID:ST"},
    {u"BHS", u"Batch Header", u"Batch Field Separator:ST;Batch Encoding Characters:ST;"
     u"Batch Sending Application:HD;Batch Sending Facility:HD;Batch Receiving Application:HD;"
     u"Batch Receiving Facility:HD;Batch Creation Date/Time:TS;Batch Security:ST;Batch Name/ID/Type:ST;"
     u"Batch Comment:ST;Batch Control ID:ST;Reference Batch Control ID:ST"},
    {u"BTS", u"Batch Trailer", u"Batch Message Count:ST;Batch Comment:ST;Batch Totals:NM"},
    {u"FTS", u"File Trailer", u"File Batch Count:NM;File Trailer Comment:ST"},
};

// Where a field's name or type differs from the table above in a range of versions.
struct FieldOverride
{
    // Compared with the segment given by the caller, so it has to be spelled exactly like the key
    // in SEGMENTS. An override for a segment without a row there has no effect, because the lookup
    // has already ended.
    const char16_t* segment;
    // Field number counted from 1, the same numbering as the positions in SegmentTable::fields. If
    // a field moves in that table, its override has to move with it.
    int field;
    // First version the override applies to, inclusive. A 0 means there is no lower limit,
    // although a field's own first version still decides whether the field exists at all.
    int from;
    // Last version the override applies to, inclusive. A bound of 249 covers 2.4 and stops before
    // 2.5, which is 250; 999 serves as an open upper end.
    int to;
    const char16_t* name; // empty: the table's
    const char16_t* type; // empty: the table's
};

// The main table holds the 2.5.1 wording, and these rows describe how other versions deviate from
// it. MSH-21 shows the layers: at 230 the field does not exist, since its table entry starts at
// 240; from 240 to 249 it is "Conformance Statement ID" of type ID; from 250 on the table's
// "Message Profile Identifier" of type EI applies. No two rows here cover the same field. If two
// did and their ranges overlapped, the later row would win, because the search does not stop at
// the first match.
const FieldOverride OVERRIDES[] = {
    {u"MSH", 9, 0, 249, u"", u"CM"},
    {u"MSH", 12, 0, 230, u"", u"ID"},
    {u"MSH", 21, 240, 249, u"Conformance Statement ID", u"ID"},
    {u"MSH", 7, 270, 999, u"Date/Time of Message", u""},
    {u"PID", 8, 0, 239, u"Sex", u""},
    {u"NK1", 15, 0, 239, u"Sex", u""},
    {u"GT1", 9, 0, 239, u"Guarantor Sex", u""},
    {u"IN1", 43, 0, 239, u"Insured's Sex", u""},
    {u"OBR", 4, 0, 249, u"Universal Service ID", u""},
    {u"OBX", 12, 0, 249, u"Date Last Observation Normal Values", u""},
    {u"AL1", 2, 0, 249, u"Allergy Type", u"IS"},
    {u"AL1", 4, 0, 249, u"Allergy Severity", u"IS"},
    {u"ERR", 1, 0, 249, u"Error Code and Location", u"CM"},
    {u"ORC", 8, 0, 249, u"", u"CM"},
    {u"OBR", 29, 0, 249, u"", u"CM"},
};

// Components of the common data types ("Name:TYPE" where the component has parts of its own).
struct TypeTable
{
    // Key that field and component types refer to. CM_MSG is special: no field or component in the
    // tables names it, and element_name selects it for MSH-9 when the type there is CM. Removing
    // the row as unreferenced would lose the component names of MSH-9 in versions before 2.5.
    const char16_t* type;
    // Same format as SegmentTable::fields, with the position giving the component number from 1. A
    // third part would be parsed but would have no effect, as component lookups take no version
    // and do not look at it.
    const char16_t* components;
};

// A type without a row, such as ST, ID or "varies", has no named parts, and this is how a walk
// down a path comes to an end. CM has no row either, so fields that an override turns into CM lose
// their component names, apart from MSH-9. The first six components of CE and CWE are identical,
// which means that the change from CE to CWE at 2.7 keeps those names and adds three more.
const TypeTable TYPES[] = {
    {u"XPN", u"Family Name:FN;Given Name:ST;Second and Further Given Names or Initials Thereof:ST;"
     u"Suffix (e.g., JR or III):ST;Prefix (e.g., DR):ST;Degree (e.g., MD):IS;Name Type Code:ID;"
     u"Name Representation Code:ID;Name Context:CE;Name Validity Range:DR;Name Assembly Order:ID;"
     u"Effective Date:TS;Expiration Date:TS;Professional Suffix:ST"},
    {u"FN", u"Surname:ST;Own Surname Prefix:ST;Own Surname:ST;Surname Prefix From Partner/Spouse:ST;"
     u"Surname From Partner/Spouse:ST"},
    {u"XAD", u"Street Address:SAD;Other Designation:ST;City:ST;State or Province:ST;Zip or Postal Code:ST;"
     u"Country:ID;Address Type:ID;Other Geographic Designation:ST;County/Parish Code:IS;Census Tract:IS;"
     u"Address Representation Code:ID;Address Validity Range:DR;Effective Date:TS;Expiration Date:TS"},
    {u"SAD", u"Street or Mailing Address:ST;Street Name:ST;Dwelling Number:ST"},
    {u"XCN", u"ID Number:ST;Family Name:FN;Given Name:ST;Second and Further Given Names or Initials Thereof:ST;"
     u"Suffix (e.g., JR or III):ST;Prefix (e.g., DR):ST;Degree (e.g., MD):IS;Source Table:IS;"
     u"Assigning Authority:HD;Name Type Code:ID;Identifier Check Digit:ST;Check Digit Scheme:ID;"
     u"Identifier Type Code:ID;Assigning Facility:HD;Name Representation Code:ID;Name Context:CE;"
     u"Name Validity Range:DR;Name Assembly Order:ID;Effective Date:TS;Expiration Date:TS;"
     u"Professional Suffix:ST;Assigning Jurisdiction:CWE;Assigning Agency or Department:CWE"},
    {u"XTN", u"Telephone Number:ST;Telecommunication Use Code:ID;Telecommunication Equipment Type:ID;"
     u"Email Address:ST;Country Code:NM;Area/City Code:NM;Local Number:NM;Extension:NM;Any Text:ST;"
     u"Extension Prefix:ST;Speed Dial Code:ST;Unformatted Telephone number:ST"},
    {u"CX", u"ID Number:ST;Check Digit:ST;Check Digit Scheme:ID;Assigning Authority:HD;Identifier Type Code:ID;"
     u"Assigning Facility:HD;Effective Date:DT;Expiration Date:DT;Assigning Jurisdiction:CWE;"
     u"Assigning Agency or Department:CWE"},
    {u"CE", u"Identifier:ST;Text:ST;Name of Coding System:ID;Alternate Identifier:ST;Alternate Text:ST;"
     u"Name of Alternate Coding System:ID"},
    {u"CWE", u"Identifier:ST;Text:ST;Name of Coding System:ID;Alternate Identifier:ST;Alternate Text:ST;"
     u"Name of Alternate Coding System:ID;Coding System Version ID:ST;Alternate Coding System Version ID:ST;"
     u"Original Text:ST"},
    {u"CNE", u"Identifier:ST;Text:ST;Name of Coding System:ID;Alternate Identifier:ST;Alternate Text:ST;"
     u"Name of Alternate Coding System:ID;Coding System Version ID:ST;Alternate Coding System Version ID:ST;"
     u"Original Text:ST"},
    {u"HD", u"Namespace ID:IS;Universal ID:ST;Universal ID Type:ID"},
    {u"EI", u"Entity Identifier:ST;Namespace ID:IS;Universal ID:ST;Universal ID Type:ID"},
    {u"EIP", u"Placer Assigned Identifier:EI;Filler Assigned Identifier:EI"},
    {u"PL", u"Point of Care:IS;Room:IS;Bed:IS;Facility:HD;Location Status:IS;Person Location Type:IS;"
     u"Building:IS;Floor:IS;Location Description:ST;Comprehensive Location Identifier:EI;"
     u"Assigning Authority for Location:HD"},
    {u"TS", u"Time:DTM;Degree of Precision:ID"},
    {u"MSG", u"Message Code:ID;Trigger Event:ID;Message Structure:ID"},
    {u"CM_MSG", u"Message Type:ID;Trigger Event:ID;Message Structure:ID"},
    {u"PT", u"Processing ID:ID;Processing Mode:ID"},
    {u"VID", u"Version ID:ID;Internationalization Code:CE;International Version ID:CE"},
    {u"XON", u"Organization Name:ST;Organization Name Type Code:IS;ID Number:NM;Check Digit:NM;"
     u"Check Digit Scheme:ID;Assigning Authority:HD;Identifier Type Code:ID;Assigning Facility:HD;"
     u"Name Representation Code:ID;Organization Identifier:ST"},
    {u"CQ", u"Quantity:NM;Units:CE"},
    {u"DR", u"Range Start Date/Time:TS;Range End Date/Time:TS"},
    {u"DLN", u"License Number:ST;Issuing State, Province, Country:IS;Expiration Date:DT"},
    {u"FC", u"Financial Class Code:IS;Effective Date:TS"},
    {u"ELD", u"Segment ID:ST;Segment Sequence:NM;Field Position:NM;Code Identifying Error:CE"},
    {u"ERL", u"Segment ID:ST;Segment Sequence:NM;Field Position:NM;Field Repetition:NM;Component Number:NM;"
     u"Sub-Component Number:NM"},
    {u"JCC", u"Job Code:IS;Job Class:IS;Job Description Text:TX"},
    {u"CP", u"Price:MO;Price Type:ID;From Value:NM;To Value:NM;Range Units:CE;Range Type:ID"},
    {u"MO", u"Quantity:NM;Denomination:ID"},
    {u"MOC", u"Monetary Amount:MO;Charge Code:CE"},
    {u"DLD", u"Discharge Location:IS;Effective Date:TS"},
    {u"PRL", u"Parent Observation Identifier:CE;Parent Observation Sub-Identifier:ST;"
     u"Parent Observation Value Descriptor:TX"},
    {u"TQ", u"Quantity:CQ;Interval:RI;Duration:ST;Start Date/Time:TS;End Date/Time:TS;Priority:ST;Condition:ST;"
     u"Text:TX;Conjunction:ID;Order Sequencing:OSD;Occurrence Duration:CE;Total Occurrences:NM"},
    {u"SPS", u"Specimen Source Name or Code:CWE;Additives:CWE;Specimen Collection Method:TX;Body Site:CWE;"
     u"Site Modifier:CWE;Collection Method Modifier Code:CWE;Specimen Role:CWE"},
};

// One parsed item of either table. Fields and components share this form, so one split function
// and one kind of vector serve both.
struct Entry
{
    QString name;
    // Key into Tables::types when the type has parts of its own. For a field this is the table's
    // type, before overrides and the renaming for 2.7 are applied.
    QString type;
    // First version that has the item, or 0 when the text gives none. Since the check is "from >
    // version", an item with 0 is accepted for any version that is not negative.
    int from = 0;
};

// The parsed form of the constant arrays. The constructor fills it completely, and afterwards it
// is reached through the const reference from tables(), so pointers into its vectors stay valid
// and lookups need no locking.
struct Tables
{
    // Holds an entry for each row of SEGMENTS, with the parser's description already filled in
    // where the row had no title. A segment outside SEGMENTS has no entry, even if the parser
    // could describe it.
    QHash<QString, QString> titles;
    // Keyed by segment. The entry for field n is at index n - 1, so the order of the vector
    // carries the field numbers and must not be changed by sorting or filtering.
    QHash<QString, std::vector<Entry>> fields;
    // Keyed by type name, with component n at index n - 1. Subcomponents have no table of their
    // own: they are the components of the component's type.
    QHash<QString, std::vector<Entry>> types;

    // Breaks a table string at ';' into items and each item at ':' into name, type and first
    // version. For "Identity Unknown Indicator:ID:240" the entry is that name, type ID and 240;
    // for "Surname:ST" it is "Surname", ST and 0. The text must end with a null character, as its
    // length is found by searching for one.
    static std::vector<Entry> split(const char16_t* text)
    {
        std::vector<Entry> entries;
        // By default split keeps empty parts, so an empty item still takes up a position and the
        // numbering of the later ones is preserved. The loop holds on to the returned list, whose
        // strings own their data, so the temporary QString it was made from may go away.
        for (const QString& item : QString::fromUtf16(text).split(u';')) {
            const QStringList parts = item.split(u':');
            // value() returns an empty string for an index past the end, where operator[] would
            // require the part to exist. That is what makes the version part optional: the missing
            // part is an empty string, and toInt() turns it into 0. Text that is not a number
            // would also silently become 0 and make the field valid for all versions.
            Entry entry{parts.value(0), parts.value(1), parts.value(2).toInt()};
            entries.push_back(entry);
        }
        return entries;
    }

    // Runs once, from the first call of tables(). It must not lead back to tables(), directly or
    // through the parser, since re-entering the initialization of a static local is undefined
    // behavior.
    Tables()
    {
        for (const SegmentTable& s : SEGMENTS) {
            const QString segment = QString::fromUtf16(s.segment);
            const QString title = QString::fromUtf16(s.title);
            // A title in the row takes precedence, and the parser is asked just for the empty
            // ones. EVN is therefore "Event Type" whatever the parser says, while PID takes the
            // parser's text. The answer is stored here, so a description that changed later would
            // not be picked up.
            titles.insert(segment, title.isEmpty() ? HL7Parser::description_of(segment) : title);
            fields.insert(segment, split(s.fields));
        }
        // The types are stored by name and not linked to the fields that use them. Hence the order
        // of the rows does not matter, and a type may refer to one defined further down, as XPN
        // does with FN. A misspelled type name is not reported; it just has no components.
        for (const TypeTable& t : TYPES)
            types.insert(QString::fromUtf16(t.type), split(t.components));
    }
};

// Single access point to the parsed tables. Building them on first use, and not at program start,
// avoids depending on the initialization order of other source files and costs nothing until a
// name is requested.
const Tables& tables()
{
    // The language guarantees that a static local is initialized once, even if several threads
    // arrive here at the same time; the others wait until the constructor is done. Being const, it
    // also keeps the Qt containers from detaching, that is, from copying their data on access.
    static const Tables instance;
    return instance;
}

// From 2.7 on the coded and time types of earlier versions gave way to CWE and DTM.
QString type_in_version(const QString& type, int version)
{
    // The limit is inclusive: 270 already gets the new names, while 251 keeps CE and TS. The
    // tables can thus stay in 2.5.1 terms without an override for each coded or time field.
    if (version >= 270) {
        if (type == u"CE")
            return u"CWE"_s;
        // DTM has no row in TYPES, unlike TS, so this change also ends the component names of time
        // fields. PID-7.1 is "Date/Time of Birth › Time" at 251 and plain "Date/Time of Birth" at
        // 270.
        if (type == u"TS")
            return u"DTM"_s;
    }
    // Other types pass through unchanged, including CNE, CWE and an empty type.
    return type;
}

// Shared lookup behind component_name and component_type. The result points into the static
// tables, so the caller does not own it and may keep it without copying. It is null for an unknown
// type and for a component outside the type's list, which callers have to check before use.
const Entry* part_entry(QStringView type, int component)
{
    const auto& types = tables().types;
    auto it = types.constFind(type.toString());
    // The order of the tests matters: the iterator may be dereferenced for its size only after it
    // is known not to be the end. The size is converted to int so that it is compared as a signed
    // number, and zero or negative components are already caught by the test before it.
    if (it == types.constEnd() || component < 1 || component > int(it->size()))
        return nullptr;
    // Components are counted from 1 and the vector from 0. Component 2 of XPN reads index 1,
    // "Given Name".
    return &(*it)[size_t(component - 1)];
}

} // namespace

// Converts a version text into the number that field_definition and element_name expect. Where
// version_number yields 0, the tables' own version 2.5.1 is used. Passing that 0 on would instead
// select the oldest wording: PID-8 would be "Sex" and not "Administrative Sex", and fields with a
// first version, such as PID-31, would not be found.
int names_version(QStringView version)
{
    const int number = version_number(version);
    return number == 0 ? 251 : number;
}

// Gives an empty string for a segment that has no row in SEGMENTS, a site-defined one for
// instance. The parser is not asked again at this point, so callers need their own fallback text.
QString segment_title(QStringView segment)
{
    return tables().titles.value(segment.toString());
}

// Describes one field as it stands in the given version. There is no result for an unknown
// segment, for a number outside the table and for a field that the version does not have yet.
// PID-40 is past the 39 entries of PID, and PID-31 is refused at 231 because it starts at 240. The
// version is a number such as 251, as names_version returns it.
std::optional<FieldDefinition> field_definition(QStringView segment, int field, int version)
{
    const auto& fields = tables().fields;
    auto it = fields.constFind(segment.toString());
    // As in part_entry, the end test has to come first, because the size is read through the
    // iterator. Field 0 is refused here, so the index computed below cannot fall below zero.
    if (it == fields.constEnd() || field < 1 || field > int(it->size()))
        return std::nullopt;
    const Entry& entry = (*it)[size_t(field - 1)];
    // This comes before the overrides, so an override can reword an existing field but cannot
    // bring one into a version earlier than its first. There is no last version in the tables, so
    // a field that was once introduced is also reported for later versions.
    if (entry.from > version)
        return std::nullopt;
    // A copy, so the overrides below change the answer for this call and leave the shared table as
    // it is.
    FieldDefinition definition{entry.name, entry.type};
    for (const FieldOverride& o : OVERRIDES) {
        // The cheap number comparisons come first and the text comparison last, so strings are
        // compared just for rows whose field and version range already fit. Both ends of the range
        // are included.
        if (o.field == field && version >= o.from && version <= o.to && segment == QStringView(o.segment)) {
            // Looks at the first character, which for an empty literal is the terminating null.
            // The pointer itself must not be null, so a row that keeps the table's value uses u""
            // and not nullptr. Name and type are tested separately, as many rows replace one of
            // them: MSH-9 keeps its name and changes its type to CM.
            if (*o.name)
                definition.name = QString::fromUtf16(o.name);
            if (*o.type)
                definition.type = QString::fromUtf16(o.type);
        }
    }
    // Done last so that it applies to the final type, whether that came from the table or from an
    // override. MSH-7 at 270 uses both steps: the override changes the name and leaves the type as
    // TS, which becomes DTM here.
    definition.type = type_in_version(definition.type, version);
    return definition;
}

// Takes the type and not the field, because a component's name depends on the type alone:
// component 1 of XPN is "Family Name" wherever XPN is used. The names do not vary with the
// version. An unknown type or position gives an empty string, which element_name takes as the sign
// to stop.
QString component_name(QStringView type, int component)
{
    const Entry* entry = part_entry(type, component);
    return entry ? entry->name : QString();
}

// Returns the type exactly as written in the table, without the renaming for 2.7. Its main purpose
// here is the next step down: component 1 of XAD has type SAD, and asking component_name for part
// 1 of SAD gives "Street or Mailing Address". An empty string means there is no such component,
// and using it as a type finds nothing either.
QString component_type(QStringView type, int component)
{
    const Entry* entry = part_entry(type, component);
    return entry ? entry->type : QString();
}

// Builds the label from left to right and returns as much of it as the tables know. At 251,
// PID-5.1.1 becomes "Patient Name › Family Name › Surname". An unknown component or subcomponent
// shortens the label, but an unknown field gives an empty string and does not fall back to the
// segment title. The version should come from names_version.
QString element_name(const FieldPath& path, int version)
{
    // The optional parts are read from the outside in. With no field given, the remaining parts of
    // the path are ignored, and the version plays no role because titles are the same for all
    // versions.
    if (!path.field)
        return segment_title(path.segment);
    const std::optional<FieldDefinition> definition = field_definition(path.segment, *path.field, version);
    // Covers an unknown segment, a number out of range and a field newer than the version alike;
    // the caller cannot tell from the empty result which of them it was.
    if (!definition)
        return {};
    QString name = definition->name;
    if (!path.component)
        return name;
    // In 2.3 and 2.4 the message type of MSH-9 is a composite of its own (CM) with the same three parts.
    const QString type = definition->type == u"CM" && path.segment == u"MSH" && *path.field == 9
        ? u"CM_MSG"_s
        : definition->type;
    // For MSH-9.1 the version decides the row: at 240 the type is CM, so CM_MSG gives "Message
    // Type › Message Type", and at 251 the type MSG gives "Message Type › Message Code". The
    // substitution is limited to that field, since CM in other fields stands for other structures.
    const QString component = component_name(type, *path.component);
    // Stops before the separator is added, so a label never ends in a dangling "›". ORC-8.1 at 240
    // ends here with "Parent", because the type is CM and has no row. The subcomponent is not
    // looked at either, as its meaning depends on the component.
    if (component.isEmpty())
        return name;
    name += u" › "_s + component;
    if (!path.subcomponent)
        return name;
    // Uses the local type, including the MSH-9 substitution, and not definition->type, so both
    // levels refer to the same row. If the component is a simple type, nothing is found: PID-5.2.1
    // goes through ST, which has no row, and the label stays "Patient Name › Given Name".
    const QString subcomponent = component_name(component_type(type, *path.component), *path.subcomponent);
    if (!subcomponent.isEmpty())
        name += u" › "_s + subcomponent;
    return name;
}
