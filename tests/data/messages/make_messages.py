#!/usr/bin/env python3
"""Writes the sample messages of this folder: made-up HL7 v2 messages, one shape per file.

Every name, number, address and code here is invented. Each file shows one thing real feeds hold: a line
end (CR, LF, CR LF or a mix), a byte-order mark, MLLP framing, batches, several messages in one file,
Z segments, repetitions and sub-components, escape sequences, unusual encoding characters, text beyond
ASCII, long inputs and paste artefacts. The bytes are written exactly (no line-end translation), so the
files are made by this script rather than edited by hand: change a message here and run it again.

Usage: make_messages.py [folder]   (default: the folder of this script)
"""
import os
import sys

CR, LF, CRLF = "\r", "\n", "\r\n"
BOM = "\ufeff"
VT, FS = "\x0b", "\x1c"


def msh(sending, event, control, version, extra="", sep="|", enc="^~\\&", when="20250314093000"):
    fields = ["MSH", enc, sending, "NORTHWIND", "TOLVANE", "RIVERSIDE", when, "", event, control, "P", version]
    text = sep.join(fields)
    return text + extra


def adt_a01(control="A01-0001", version="2.5"):
    return [
        msh("ADMIT", "ADT^A01^ADT_A01", control, version, "|||AL|NE"),
        "EVN|A01|20250314092800|||OPER01^Lindqvist^Maren",
        "PID|1||MRN100234^^^NORTHWIND^MR~5550192^^^STATE^SS||Quellbrook^Tamsin^Orla^^Ms.||19870612|F|||"
        "14 Larchmere Row^^Eastford^ME^04001^USA^H||(207)555-0142^PRN^PH|||M||ACC77001",
        "NK1|1|Quellbrook^Ansel|SPO^Spouse|14 Larchmere Row^^Eastford^ME^04001|(207)555-0143",
        "PV1|1|I|WARD3^0312^B^NORTHWIND||||4471^Harrowgate^Ilse^^^Dr|||MED||||7|||4471^Harrowgate^Ilse^^^Dr|IP|"
        "VIS88120|||||||||||||||||||||||||20250314091500",
        "AL1|1|DA|PENI^Penicillin^LOCAL|SV|Hives",
        "DG1|1||J18.9^Pneumonia, unspecified organism^I10|||A",
    ]


def write(folder, name, text):
    with open(os.path.join(folder, name), "wb") as out:
        out.write(text.encode("utf-8"))


def messages():
    files = {}

    # Line ends.
    files["adt_a01_v2.5_cr.hl7"] = CR.join(adt_a01()) + CR
    files["adt_a04_v2.3_lf.hl7"] = LF.join(
        [
            msh("REG", "ADT^A04", "A04-3391", "2.3"),
            "EVN|A04|20250314100000",
            "PID|1||MRN200981^^^NORTHWIND^MR||Okonkwo-Baird^Felix^^^Mr.||20010203|M|||9 Pellow Lane^^Marshby^VT^05001",
            "PV1|1|O|CLINIC2^^^NORTHWIND||||5120^Ferreira^Lucia",
        ]
    ) + LF
    files["adt_a08_v2.4_crlf.hl7"] = CRLF.join(
        [
            msh("REG", "ADT^A08^ADT_A01", "A08-7710", "2.4"),
            "EVN|A08|20250314101500",
            "PID|1||MRN300455^^^NORTHWIND^MR||Vantongeren^Rhea^M||19550930|F",
            "PV1|1|E|ER^01^^NORTHWIND",
        ]
    ) + CRLF
    files["oru_r01_v2.5.1_mixed_line_ends.hl7"] = (
        msh("LAB", "ORU^R01^ORU_R01", "LAB-5521", "2.5.1") + CR
        + "PID|1||MRN400120^^^NORTHWIND^MR||Castellane^Bruno" + LF
        + "OBR|1|ORD5521|FIL5521|2345-7^Glucose^LN|||20250314080000" + CRLF
        + CRLF
        + "OBX|1|NM|2345-7^Glucose^LN||5.4|mmol/L|3.9-6.1|N|||F" + LF + LF
        + "OBX|2|NM|2951-2^Sodium^LN||139|mmol/L|135-145|N|||F" + CR + LF + CR
        + "NTE|1||Fasting sample"
    )

    # A byte-order mark, and spaces at the ends of lines.
    files["adt_a01_v2.3_utf8_bom_trailing_spaces.hl7"] = BOM + LF.join(
        line + " " for line in adt_a01("BOM-0001", "2.3")
    ) + LF

    # MLLP frames, with and without the CR after the end byte.
    query = CR.join(
        [
            msh("PDQ", "QBP^Q22^QBP_Q21", "Q-1001", "2.5"),
            "QPD|IHE PDQ Query|Q1001|@PID.5.1^Quellbrook~@PID.8^F",
            "RCP|I|10^RD",
        ]
    )
    files["qbp_q22_v2.5_mllp_framed.hl7"] = VT + query + CR + FS + CR
    response = CR.join(
        [
            msh("MPI", "RSP^K22^RSP_K21", "R-1001", "2.5"),
            "MSA|AA|Q-1001",
            "QAK|Q1001|OK|IHE PDQ Query|1",
            "QPD|IHE PDQ Query|Q1001|@PID.5.1^Quellbrook~@PID.8^F",
            "PID|1||MRN100234^^^NORTHWIND^MR||Quellbrook^Tamsin^Orla||19870612|F",
        ]
    )
    files["rsp_k22_v2.5_mllp_no_final_cr.hl7"] = VT + response + CR + FS

    # Batches: a file of two batches, a batch without a file header, and one where a batch header falls
    # inside a message.
    def a04(control, family, given):
        return [
            msh("REG", "ADT^A04^ADT_A01", control, "2.5"),
            "EVN|A04|20250314110000",
            f"PID|1||{control}^^^NORTHWIND^MR||{family}^{given}||19900101|U",
        ]

    files["batch_fhs_two_bhs_three_adt_a04_v2.5.hl7"] = CR.join(
        ["FHS|^~\\&|REG|NORTHWIND|TOLVANE|RIVERSIDE|20250314110500||reg-20250314.hl7|daily registrations"]
        + ["BHS|^~\\&|REG|NORTHWIND|TOLVANE|RIVERSIDE|20250314110500||||batch-1"]
        + a04("B1-001", "Marchetti", "Ines") + a04("B1-002", "Ndlovu", "Kagiso")
        + ["BTS|2", "BHS|^~\\&|REG|NORTHWIND|TOLVANE|RIVERSIDE|20250314110600||||batch-2"]
        + a04("B2-001", "Abernathy", "Cole")
        + ["BTS|1", "FTS|2|end of file"]
    ) + CR
    files["batch_bhs_without_fhs_adt_a04_v2.5.hl7"] = CR.join(
        ["BHS|^~\\&|REG|NORTHWIND|TOLVANE|RIVERSIDE|20250314111000"]
        + a04("B3-001", "Sørlie", "Henrik") + a04("B3-002", "Petrakis", "Eleni")
        + ["BTS|2"]
    )
    files["batch_malformed_bhs_inside_message.hl7"] = CR.join(
        ["BHS|^~\\&|REG|NORTHWIND|TOLVANE|RIVERSIDE|20250314112000||||batch-x"]
        + a04("BX-001", "Lindgren", "Tove")[:2]
        + ["BHS|^~\\&|REG|NORTHWIND|TOLVANE|RIVERSIDE|20250314112000||||batch-y"]
        + a04("BX-001", "Lindgren", "Tove")[2:]
        + ["BTS|1"]
    ) + CR

    # Several messages in one file, of different types, with empty lines between them.
    stream = []
    for n in range(1, 6):
        stream.append(LF.join(adt_a01(f"S-{n:04}", "2.3.1")[:3]))
        stream.append(LF.join([
            msh("LAB", "ORU^R01", f"SL-{n:04}", "2.3.1"),
            f"PID|1||MRN5{n:05}^^^NORTHWIND^MR||Testerson^Case{n}",
            f"OBX|1|ST|8867-4^Heart rate^LN||{60 + n}|/min||N|||F",
        ]))
    files["adt_a01_oru_r01_v2.3.1_ten_messages_lf.hl7"] = (LF + LF).join(stream) + LF

    # Z segments, alone and between standard ones.
    files["orm_o01_v2.3.1_z_segments.hl7"] = CRLF.join(
        [
            msh("ORDERS", "ORM^O01", "ORM-0042", "2.3.1"),
            "PID|1||MRN600771^^^NORTHWIND^MR||Haldane^Piers||19720419|M",
            "ZPI|1|Preferred name^Pip|Interpreter^N",
            "ORC|NW|ORD0042^ORDERS|||SC",
            "OBR|1|ORD0042^ORDERS||71020^Chest X-ray two views^CPT4",
            "ZDS|1.2.826.0.1.3680043.99.42^ORDERS^Application^DICOM",
            "ZZ9",
        ]
    ) + CRLF

    # Repetitions, components and sub-components, with empty ones among them.
    files["oru_r01_v2.4_repetitions_components_subcomponents.hl7"] = CR.join(
        [
            msh("LAB", "ORU^R01", "REP-0007", "2.4"),
            "PID|1||MRN700001^^^NORTHWIND&1.2.3.99&ISO^MR~~A77001^^^OLDSYS^PI~^^^^^|"
            "|Ashdown^Wren^^^^^L~Ashdown-Pryce^Wren^^^^^M||19930711|F|||"
            "1 Ferry Steps&Harbour Quay^Unit 2^Portlow^^90210~^^^^^^^",
            "OBR|1|^ORDERS|F7^LAB|CBC^Blood count^L|||20250314070000||||||||||&&&||||||F",
            "OBX|1|CE|88-1^Result^L|1|A&Alpha&L^B&Beta&L~C&&L||||||F",
            "NTE|1|L|first line~second line~~fourth line",
        ]
    ) + CR

    # Every escape sequence: the delimiters, the line break, highlighting, hexadecimal data, and the
    # character-set and locally defined escapes.
    files["oru_r01_v2.4_escape_sequences.hl7"] = CR.join(
        [
            msh("LAB", "ORU^R01", "ESC-0001", "2.4"),
            "PID|1||MRN800002^^^NORTHWIND^MR||O\\T\\Hare^Niamh",
            "OBX|1|FT|REPORT^Report^L||Field\\F\\component\\S\\sub\\T\\repeat\\R\\escape\\E\\end|||N|||F",
            "OBX|2|FT|REPORT^Report^L||\\H\\Impression:\\N\\ normal.\\.br\\Second line.\\.br\\\\.sp2\\\\.in+4\\Indented|||N|||F",
            "OBX|3|ST|HEX^Hex data^L||caf\\XE9\\ \\X0D0A\\ \\XC3A9\\ \\X\\|||N|||F",
            "OBX|4|ST|CS^Character sets^L||\\C2842\\kana\\C2D42\\ \\M2442\\wide\\Zlocal\\ done|||N|||F",
            "NTE|1||A literal backslash doubled \\\\ and one alone \\ at the end\\",
        ]
    ) + CR

    # Encoding characters: a field separator other than "|", an MSH-2 of three and of five characters.
    files["adt_a24_v2.4_caret_field_separator.hl7"] = CRLF.join(
        [
            msh("LINK", "ADT~A24", "A24-0001", "2.4", "^^^AL^AL", sep="^", enc="~|\\&"),
            "EVN^A24^20250314120000",
            "PID^1^^MRN900010~~~NORTHWIND&&L~MR^^Brightwater~Odile",
            "",
            "PID^2^^MRN900011~~~NORTHWIND&&L~MR^^Brightwater~Odile~Jeanne",
        ]
    ) + CRLF
    files["bar_p01_v2.4_msh2_three_chars.hl7"] = LF.join(
        [
            msh("ADMISSION", "BAR^P01", "BAR-0003", "2.4", enc="^~}"),
            "EVN|P01|20250314121000",
            "PID||^^|MRN910003^1^M10||Kilbride^Moira^^^^||19660101|F||U|3 Gull Row^^Saltmere^ME^04002^\"\"",
            "PV1||O|^^|||^^|^^^^^",
        ]
    ) + LF
    files["rsp_k22_v2.7_msh2_five_chars.hl7"] = CR.join(
        [
            msh("MPI", "RSP^K22^RSP_K21", "R-2701", "2.7", "|||||ITA||EN", enc="^~\\&#"),
            "MSA|AA|Q-2701",
            "QAK|Q2701|OK||1|1|0",
            "QPD|IHE PDQ Query|Q2701|@PID.3.1^MRN920001~@PID.5.1^Vell#",
            "PID|1||MRN920001^^^NORTHWIND^MR||Vellacott^Ruth",
        ]
    )

    # Text beyond ASCII, from several scripts and beyond the Basic Multilingual Plane.
    files["adt_a01_v2.5_non_ascii.hl7"] = CR.join(
        [
            msh("ADMIT", "ADT^A01", "NA-0001", "2.5", "||||||UNICODE UTF-8"),
            "PID|1||MRN930001^^^NORTHWIND^MR||Ábrahám^Zoë^Işıl||19800229|F|||Kuşadası Sk. 4^^İzmir^^35000^TUR",
            "NK1|1|O’Donnell–Ruiz^Siân|FND^Friend",
            "NTE|1||Allergy · none known — Ελληνικά, русский, 日本語, עברית, 😀 and 𝄞",
        ]
    ) + CR

    # Paste artefacts: segments glued together with a space, the text "<13>" where a CR belonged, and the
    # quoting of source code left at the line ends with a doubled backslash in MSH-2.
    files["oru_r01_v2.2_glued_segments.hl7"] = LF.join(
        [
            msh("RAD", "ORU^R01", "GLU-0001", "2.2"),
            "PID|||MRN940001||Pemberton^Isa||19610101|F",
            "OBR|1|ORD9401|FIL9401|CT01^CT chest^L|||20250314130000 OBX||TX|FIND^Findings^L|1|No nodules."
            " OBX||TX|FIND^Findings^L|2|No effusion.",
            "OBR|2|ORD9402|FIL9402|CT02^CT abdomen^L|||20250314131000",
        ]
    ) + LF
    files["oul_r21_v2.4_literal_13.hl7"] = "<13>".join(
        [
            msh("ANALYZER", "OUL^R21", "L13-0001", "2.4", "|||NE|NE||UNICODE UTF-8"),
            "PID|1||MRN950001",
            "OBR|1|SMP9501||PANEL1",
            "OBX|1|NM|K^Potassium^L||4.2|mmol/L|||||F",
        ]
    ) + "<13>" + LF
    files["adt_a01_v2.6_crlf_source_code_paste.hl7"] = CRLF.join(
        [
            "MSH|^~\\\\&|ADMIT|NORTHWIND|TOLVANE|RIVERSIDE|20250314140000||ADT^A01|SRC-0001|T|2.6\\r\"",
            "EVN||20250314140000\\r\"",
            "PID|1||MRN960001^^^NORTHWIND^MR||Greaves^Tobias\\r\"",
        ]
    ) + CRLF

    # A base64 value broken across two lines, and explicit nulls.
    payload = "".join(chr(ord("A") + (n * 7) % 26) for n in range(600)) + "=="
    files["mdm_t02_v2.5.1_base64_split_line.hl7"] = CR.join(
        [
            msh("DOCS", "MDM^T02^MDM_T02", "MDM-0001", "2.5.1"),
            "EVN|T02|20250314150000",
            "PID|1||MRN970001^^^NORTHWIND^MR||\"\"^\"\"||\"\"|U",
            "TXA|1|CN|AP|20250314150000",
            "OBX|1|ED|PDF^Report^L||^AP^PDF^Base64^" + payload[:400],
            payload[400:] + "||||||F",
        ]
    ) + CR

    # An admission with most of the optional segments of its structure, as a full feed sends it.
    files["adt_a01_v2.8_full_segments_lf.hl7"] = LF.join(
        [
            msh("ADMIT", "ADT^A01^ADT_A01", "FULL-0001", "2.8", "||SECURITY|AL|NE|USA|UNICODE UTF-8|en^English^ISO639"),
            "SFT|Riverside Systems^L|4.2.1|Admissions|4.2.1-77||20240101",
            "EVN|A01|20250314170000|20250314180000|01^Patient request^HL70062|OPER02^Baptiste^Noor|20250314165500|NORTHWIND",
            "PID|1||MRN101010^^^NORTHWIND^MR~8880001^^^STATE^DL^^20200101^20300101||Marlowe^Edith^Rose^III^Dr^PhD^L"
            "||19450321|F||2106-3^White^CDCREC|77 Quarry Hill^Flat 5^Dunmore^PA^18512^USA^H~PO Box 3^^Dunmore^PA^18512^USA^M"
            "||^PRN^PH^^1^570^5550101~^NET^Internet^edith.marlowe@example.org|^WPN^PH^^1^570^5550102|en^English|W|CHR|ACC101010"
            "|||N^Not Hispanic^HL70189|Dunmore General|N|1|USA||||N",
            "PD1|||Dunmore Family Practice^^7001|7002^Okafor^Chidi^^^Dr",
            "ROL|1|AD|PP^Primary care provider^HL70443|7002^Okafor^Chidi^^^Dr",
            "NK1|1|Marlowe^Peter|SON^Son^HL70063|77 Quarry Hill^^Dunmore^PA^18512|^PRN^PH^^1^570^5550103||EC^Emergency contact",
            "NK1|2|Ashby^Claire|DAU^Daughter^HL70063|12 Mill Lane^^Scranton^PA^18503|^PRN^PH^^1^570^5550104",
            "PV1|1|I|4W^401^A^NORTHWIND^^^^^4 West|R^Routine||4W^410^B|7003^Lindahl^Sven^^^Dr|7004^Reyes^Paloma^^^Dr"
            "|7005^Hoang^Minh^^^Dr|CAR||||1|A0||7003^Lindahl^Sven^^^Dr|IP|VIS101010^^^NORTHWIND|SP^Self pay|||||||||||||||||"
            "|NORTHWIND|||||20250314170000",
            "PV2|||CHEST^Chest pain \\T\\ shortness of breath||||||20250318|4|||||||||||N",
            "DB1|1|PT||N",
            "OBX|1|NM|8302-2^Body height^LN||162|cm^centimetre^UCUM|||||F|||20250314170500",
            "OBX|2|NM|29463-7^Body weight^LN||61.5|kg^kilogram^UCUM|||||F|||20250314170500",
            "AL1|1|DA|1191^Aspirin^RXNORM|MO|Rash|20100101",
            "AL1|2|FA|256349002^Peanut^SCT|SV|Anaphylaxis",
            "DG1|1||I20.0^Unstable angina^I10|||A|||||||||1",
            "DG1|2||I10^Essential hypertension^I10|||W",
            "PR1|1||92928^Coronary stent placement^CPT4||20250315090000|||||||7004^Reyes^Paloma^^^Dr",
            "GT1|1||Marlowe^Edith^Rose||77 Quarry Hill^^Dunmore^PA^18512|^PRN^PH^^1^570^5550101|||||SEL^Self",
            "IN1|1|PLAN42^Keystone Silver^L|INS900^^^^NIIP|Keystone Mutual \\T\\ Life|400 Market St^^Harrisburg^PA^17101"
            "||^WPN^PH^^1^717^5550199|GRP42||||20250101|20251231|||Marlowe^Edith^Rose|SEL^Self|19450321"
            "|77 Quarry Hill^^Dunmore^PA^18512|||1||||||||||||||POL424242",
            "IN2|1||||||||||||||||||||||||||||||||||||||||||||||||||||||||||||||||||||||||",
            "ACC|20250314^^^^^^|HA^Home accident|Kitchen",
            "UB2|1|||||||||||||||||",
        ]
    ) + LF

    # A negative acknowledgement with an error segment.
    files["ack_v2.5.1_ae_err.hl7"] = CR.join(
        [
            msh("TOLVANE", "ACK^A01^ACK", "ACK-0001", "2.5.1"),
            "MSA|AE|A01-0001|Unknown patient class",
            "ERR||PV1^1^2|103^Table value not found^HL70357|E",
        ]
    )

    # A report with an OBX value longer than a worksheet cell holds (32,767 characters), with an astral
    # character across that boundary, and markup that XML must escape.
    prefix = "OBX|1|TX|NARR^Narrative^L||"
    body = "<section title=\"Findings\">"
    n = 0
    while len(prefix) + len(body) < 32760:
        n += 1
        body += f"Line {n}: tissue \\T\\ margin <clear> \"ok\" ’quoted’ ñ. "
    body = body[: 32766 - len(prefix)] + "𝄞" + "tail of the narrative beyond the cell. " * 80 + "</section>"
    files["oru_r01_v2.5.1_long_obx.hl7"] = CRLF.join(
        [
            msh("PATH", "ORU^R01^ORU_R01", "LONG-0001", "2.5.1"),
            "PID|1||MRN980001^^^NORTHWIND^MR||Fairweather^June",
            "OBR|1|ORD9801|FIL9801|NARR^Narrative report^L",
            prefix + body + "||||||F",
        ]
    ) + CRLF

    # A message of several hundred segments.
    segments = [
        msh("LAB", "ORU^R01^ORU_R01", "BIG-0001", "2.5.1", "|||AL|NE|||||LRI_NG_RN_PROFILE^^2.16.840.1.113883.9.20^ISO"
            "~LAB_RU_COMPONENT^^2.16.840.1.113883.9.16^ISO"),
        "PID|1||MRN990001^^^NORTHWIND^MR||Winterbourne^Ada||19500505|F",
        "ORC|RE|ORD9901|FIL9901",
        "OBR|1|ORD9901|FIL9901|PANEL^Large panel^L|||20250314160000",
    ]
    for n in range(1, 601):
        segments.append(f"OBX|{n}|NM|T{n:04}^Analyte {n}^L||{(n * 37) % 1000 / 10:.1f}|mg/dL|0.0-99.9|N|||F")
        if n % 25 == 0:
            segments.append(f"NTE|{n // 25}||Checked at step {n}")
    files["oru_r01_v2.5.1_628_segments_lf.hl7"] = LF.join(segments) + LF
    assert len(segments) == 628, len(segments)
    return files


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    for name, text in messages().items():
        write(folder, name, text)


if __name__ == "__main__":
    main()
