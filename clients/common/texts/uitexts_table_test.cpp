// The built-in table's data: its 758 keys in their order, the English texts other parts of the
// client quote, and what each language file must hold so that the texts translators deliver, one
// file per language, fit the table (one numbered line per row, the same conversions as English, valid
// UTF-8, nothing in the rows that only English and German have).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "clients/common/texts/uitexts.h"

namespace {

using CX::GetTableText;
using CX::kLanguageCount;
using CX::kTextRowCount;

// Rows 709 to 754 have English and German only.
bool IsEnglishAndGermanOnly(uint32_t row) { return row >= 709 && row <= 754; }

// The last number of the keys of rows 2 to 757, each "QOZ.1.1001.1." and the number.
constexpr uint32_t kKeyNumbers[] = {
    38209, 38402, 38403, 87449, 87523, 87524, 87525, 87526, 88074, 88117, 88206, 88212,
    88260, 88273, 239375, 239376, 239394, 239507, 239530, 239531, 239532, 239533, 239534, 239535,
    239536, 239540, 254421, 254426, 254427, 254438, 254443, 254446, 254448, 254451, 254461, 254462,
    254463, 254464, 254466, 254467, 254468, 254469, 254470, 254471, 254472, 254473, 254482, 254483,
    254484, 254493, 254494, 254496, 254497, 254498, 254499, 254500, 254605, 254606, 254607, 254628,
    254629, 254630, 254645, 254646, 254647, 254659, 254660, 254661, 254662, 254663, 254664, 254668,
    254669, 254670, 254671, 254674, 254677, 254680, 254681, 254682, 254683, 254685, 254688, 254689,
    254690, 254697, 254698, 254701, 254703, 254716, 254717, 254718, 254719, 254720, 254721, 254722,
    254723, 254724, 254725, 254729, 254730, 254750, 254751, 254753, 254754, 254758, 254759, 254760,
    254761, 254762, 254763, 254768, 254770, 254771, 254772, 254775, 254776, 254777, 254781, 254784,
    254785, 254789, 254790, 254850, 254851, 254855, 254856, 254857, 254858, 254859, 254861, 254863,
    254864, 254865, 254866, 254868, 254869, 254870, 254871, 254872, 254873, 254874, 254875, 254877,
    254881, 254882, 254883, 254884, 254885, 254886, 254887, 254888, 254889, 254890, 254893, 254894,
    254895, 254896, 254897, 254898, 254899, 254901, 254904, 254905, 254906, 254907, 254908, 254909,
    254910, 254911, 254912, 254913, 254914, 254915, 254916, 254917, 254918, 254919, 254920, 254921,
    254922, 254923, 254924, 254925, 254926, 254927, 254928, 254929, 254930, 254931, 254932, 254933,
    254934, 254935, 254936, 254937, 254938, 254939, 254940, 254941, 254942, 254943, 254944, 254945,
    254947, 254948, 254949, 254950, 254951, 254952, 254953, 254955, 254956, 254957, 254964, 254965,
    254966, 254967, 254968, 254969, 254970, 254971, 254973, 254975, 254976, 254978, 254979, 254980,
    254981, 254982, 254983, 254984, 254985, 254986, 254987, 254988, 254989, 254990, 254991, 254992,
    254993, 254994, 254996, 254997, 254998, 254999, 255000, 255001, 255002, 255004, 255005, 255006,
    255007, 255008, 255009, 255010, 255011, 255012, 255014, 255015, 255016, 255017, 255018, 255021,
    255031, 255032, 255033, 255034, 255035, 255036, 255037, 255038, 255039, 255040, 255041, 255042,
    255043, 255044, 255045, 255046, 255047, 255048, 255049, 255050, 255051, 255052, 255053, 255054,
    255055, 255056, 255057, 255058, 255059, 255060, 255061, 255062, 255063, 255064, 255065, 255066,
    255067, 255068, 255069, 255070, 255071, 255072, 255074, 255075, 255076, 255077, 255078, 255079,
    255081, 255082, 255083, 255084, 255085, 255086, 255091, 255092, 255093, 255094, 255095, 255096,
    255097, 255098, 255099, 255100, 255101, 255102, 255103, 255106, 255110, 255111, 255112, 255113,
    255114, 255115, 255116, 255117, 255118, 255119, 255120, 255200, 255201, 255202, 255205, 255206,
    255207, 255208, 255211, 255212, 255221, 255222, 255224, 255226, 255228, 255230, 255246, 255252,
    255272, 255273, 255274, 255275, 255276, 255277, 255278, 255279, 255281, 255282, 255283, 255284,
    255287, 255288, 255289, 255290, 255292, 255298, 256959, 256960, 256961, 256962, 256965, 257015,
    257016, 257017, 257018, 257019, 257020, 257080, 257083, 257366, 265320, 276923, 276926, 276929,
    276934, 276940, 276941, 276942, 276946, 276947, 276950, 276951, 276952, 276953, 276954, 276955,
    276956, 276957, 276958, 276959, 276960, 434508, 434509, 434510, 434511, 434512, 434513, 434514,
    434515, 434516, 434517, 434518, 434519, 434520, 434521, 434522, 434523, 434524, 434525, 434526,
    434527, 434528, 434529, 434530, 434531, 434532, 434533, 434535, 434536, 434537, 434538, 434539,
    434540, 434541, 434542, 434543, 434544, 434545, 434546, 434547, 434548, 434549, 434550, 434551,
    434552, 434554, 434555, 434556, 434557, 434558, 434559, 434560, 434561, 434562, 434563, 434564,
    434565, 434566, 434567, 434568, 434569, 434570, 434571, 434572, 434573, 434574, 434575, 434576,
    434577, 434578, 434582, 434583, 434585, 434586, 434587, 434588, 434589, 434590, 434594, 434595,
    434599, 434600, 434601, 434602, 434603, 434604, 434605, 434606, 434607, 434608, 434609, 434610,
    434611, 434612, 434613, 434614, 434615, 434616, 434617, 434618, 434619, 434620, 434621, 434622,
    434623, 434624, 434625, 434626, 434627, 434634, 434645, 434646, 434649, 434650, 434652, 434653,
    434654, 434655, 434661, 434662, 434681, 434684, 434685, 434686, 434692, 434693, 434694, 434695,
    434696, 434697, 434698, 434699, 434700, 434701, 434702, 434703, 434704, 434706, 434707, 434710,
    434711, 434712, 434713, 434715, 434716, 434717, 434718, 434719, 434720, 434723, 434724, 434731,
    434732, 434733, 434734, 434735, 434736, 434738, 434739, 434740, 434741, 434742, 434743, 434744,
    434745, 434746, 434759, 434760, 434761, 434762, 434763, 434764, 434773, 434774, 434775, 434776,
    434777, 434778, 434779, 434780, 434781, 434782, 434783, 434784, 434785, 434786, 434787, 434788,
    434789, 434790, 434791, 434792, 434793, 434794, 434795, 434796, 434797, 434798, 434799, 434800,
    434801, 434802, 434803, 434804, 434805, 434810, 434811, 434812, 434813, 434814, 434815, 434816,
    434817, 434818, 434819, 434820, 434821, 434822, 434823, 434824, 434825, 434826, 434827, 434828,
    434829, 434830, 434831, 434832, 434833, 434834, 434835, 434836, 434837, 434838, 434839, 434840,
    434841, 434842, 434843, 434844, 434845, 434852, 434859, 434860, 434863, 434864, 434865, 434866,
    434867, 434868, 434869, 434870, 434871, 434872, 434873, 434874, 434875, 434876, 434877, 434880,
    434889, 434915, 434916, 434946, 434947, 434948, 434949, 434950, 434953, 434954, 434960, 434961,
    434962, 434963, 434964, 434965, 434966, 434967, 434968, 434969, 434970, 434971, 434972, 434973,
    434974, 434975, 434976, 434977, 434978, 434979, 434980, 434981, 434986, 435008, 435011, 435018,
    435019, 435020, 435021, 435022, 435024, 435025, 435026, 435027, 435028, 435029, 435030, 435036,
    435041, 435042, 435043, 435044, 435045, 435046, 435047, 435048, 435050, 435051, 435052, 435053,
    435054, 435055, 435056, 435057, 435058, 435059, 435062, 435063, 435064, 435083, 435084, 435085,
    435086, 435090, 435091, 435092, 435093, 435094, 435095, 435096, 435103, 435913, 435914, 452613,
};

TEST(UiTextsTable, TheKeysAreTheServerObjectsOfTheRowsInTheirOrder) {
  static_assert(std::size(kKeyNumbers) == kTextRowCount - 2);
  EXPECT_STREQ(CX::GetTextKey(0), "QOZ.1.1.1.764");
  EXPECT_STREQ(CX::GetTextKey(1), "QOZ.1.1.1.765");
  for (uint32_t row = 2; row < kTextRowCount; ++row)
    EXPECT_EQ(CX::GetTextKey(row), "QOZ.1.1001.1." + std::to_string(kKeyNumbers[row - 2])) << "row " << row;
  std::map<std::string, uint32_t> seen;
  for (uint32_t row = 0; row < kTextRowCount; ++row) {
    EXPECT_TRUE(seen.emplace(CX::GetTextKey(row), row).second) << "row " << row << " repeats a key";
    EXPECT_EQ(CX::FindTextNumber(QivGuiBase::AnsiStr(CX::GetTextKey(row))), static_cast<int32_t>(row));
  }
}

struct Quoted {
  uint32_t row;
  const char* english;
};

// English texts as the parts of the client that show them quote them, byte for byte.
constexpr Quoted kQuoted[] = {
    {0, "OK"},
    {1, "Cancel"},
    {2, "Open"},
    {3, "&Yes"},
    {4, "&No"},
    {5, "Cancel"},
    {6, "Plain Text"},
    {7, "Property"},
    {8, "Formatted Text"},
    {9, "Linked Text"},
    {10, "Synchronize"},
    {11, "Error"},
    {12, "Information"},
    {13, "Insert text offline"},
    {14, "Close"},
    {15, "Your local configuration to open [%1$s] is not valid. Please contact your administrator."},
    {16, "Incorrect upload ID."},
    {17, "Another upload is in progress or failed due to an unknown reason. Try again later."},
    {18, "Files larger than %1 MB can not be uploaded with your web browser. However, you can use copy (Ctrl + C) and paste (Ctrl + V)."},
    {32, "Are you sure you want to discard the changes in the document \"%s\"?"},
    {34, "To open the document \"%s\", install an associated third party application."},
    {35, "Unable to start Quendrix Zorel Notification."},
    {49, "Please log in again."},
    {55, "Preparing"},
    {57, "Connection lost (retrying in %u sec.)"},
    {64, "Locking"},
    {65, "Unlocking"},
    {79, "Upload will be repeated later on"},
    {80, "No editing context detected"},
    {82, "Deleting"},
    {84, "Canceled"},
    {85, "Loading data failed"},
    {86, "Comparing documents failed"},
    {87, "Creating documents failed"},
    {88, "Network error"},
    {89, "%s: missing"},
    {90, "Authorization failed. Please login again."},
    {91, "For the file \"%1$s\" (%2$s) the allowed size limit of %3$s is exceeded."},
    {92, "Open a Document"},
    {93, "Browse to a location and select a document."},
    {94, "Browse for Document"},
    {95, "Save As"},
    {96, "Give your document a name."},
    {97, "Name:"},
    {98, "Save to"},
    {99, "Choose a location to save your document."},
    {100, "Browse for Folder"},
    {102, "Open From %s"},
    {107, "Keep Folder Up to Date"},
    {108, "Remove Local Files"},
    {109, "Remove Local Files"},
    {110, "Keep Folder Up to Date"},
    {111, "Don't Keep Up to Date, Remove Local Files"},
    {112, "Remove Local Files"},
    {113, "At least one file has been changed in the file system during the upload. Upload the files once again."},
    {114, "Opens the item in the browser"},
    {115, "Show Properties in %1$s Web Client"},
    {116, "Shows the properties of the item in the browser"},
    {124, "Show Errors"},
    {125, "Unable to create local file"},
    {138, "The local folder \"%1$s\" is used by domain %2$s."},
    {146, "The document encryption has failed (%1$s)"},
    {147, "The document decryption has failed (%1$s)"},
    {148, "The document is not yet encrypted"},
    {149, "The document is encrypted, but the integrity check has failed (%1$s)"},
    {150, "The document was encrypted in the background without integrity information."},
    {165, "Show all passwords for applications"},
    {202, "Unable to load the content of the document \"%1$s\" from the web server."},
    {205, "Unable to update the content of the document \"%1$s\" on the web server."},
    {206, "A HTTP response is technically defective."},
    {208, "Unable to establish the connection."},
    {211, "Decryption failed."},
    {212, "Encryption failed."},
    {216, "Uploaded"},
    {217, "Uploaded just now"},
    {218, "Uploaded %1$s minutes ago"},
    {219, "Uploaded an hour ago"},
    {220, "Uploaded %1$s hours ago"},
    {221, "Uploaded yesterday"},
    {222, "Uploaded %1$s days ago"},
    {223, "Most recent upload: %1$s"},
    {224, "Was open: %1$s"},
    {225, "Downloading"},
    {226, "Uploading"},
    {227, "Opening in %1$s"},
    {228, "Has been open in %1$s since %2$s hours"},
    {229, "Has been open in %1$s since yesterday"},
    {230, "Has been open in %1$s since %2$s"},
    {231, "Was open one hour ago"},
    {232, "Was open %1$s hours ago"},
    {233, "Closed"},
    {234, "Was open %1$s minutes ago"},
    {235, "Third-party application"},
    {239, "Was open a short time ago"},
    {240, "Was open one day ago"},
    {241, "Was open %1$s days ago"},
    {243, "Carrying out a document comparison"},
    {244, "Encrypting"},
    {245, "Decrypting"},
    {252, "Decrypted"},
    {254, "Moved to %1$s"},
    {255, "Moved"},
    {259, "Downloaded"},
    {263, "Read access failed"},
    {276, "Renamed just now"},
    {282, "Moved just now"},
    {288, "Downloaded just now"},
    {289, "Downloaded %1$s minutes ago"},
    {290, "Downloaded an hour ago"},
    {291, "Downloaded %1$s hours ago"},
    {292, "Downloaded yesterday"},
    {293, "Downloaded %1$s days ago"},
    {294, "Removed just now"},
    {301, "Most recent download: %1$s"},
    {302, "Removed since: %1$s"},
    {303, "Has been moved: %1$s"},
    {304, "Has been renamed: %1$s"},
    {308, "Copy link"},
    {309, "The file [%1$s] must not be started."},
    {310, "[%1$s] must not be executed"},
    {311, "Releasing lock"},
    {312, "Lock released"},
    {313, "Show in %1$s Web Client"},
    {318, "Show"},
    {330, "Purging incomplete."},
    {331, "Pending modifications."},
    {332, "Another \"%1$s\" will move modified files to \"%2$s\"."},
    {333, "Canceled download"},
    {343, "The device is currently being wiped. Please try again later."},
    {344, "The device could not be wiped. Deletion will be retried later. Details: %1$s"},
    {349, "To compare the content of this document, install LibreOffice."},
    {350, "The comparison of the content is not supported for this document type."},
    {352, "Warning"},
    {354, "The document is currently locked."},
    {360, "The document could not be found."},
    {361, "Running \"%1$s\" to open \"%2$s\" requires your approval. Do you want to use this program in the future?"},
    {380, "The network drive could not be created because there is no free drive letter left."},
    {381, "The network drive could not be created."},
    {382, "The WebDAV Linux File System (davfs2) has to be installed to open %1$s with %2$s."},
    {383, "%s could not be started."},
    {384, "Basic authentication is misconfigured for the WebClient service."},
    {387, "The network drive could not be created: %s"},
    {388, "Windows Explorer"},
    {393, "The WebClient service is not installed."},
    {394, "There was an error. Check your password."},
    {396, "Synchronize"},
    {400, "Zorel Folder"},
    {401, "Cloud Folder"},
    {415, "Creating"},
    {416, "LAN"},
    {417, "%1$s KB"},
    {419, "1 KB"},
    {420, "(%1$s serial letters)"},
    {421, "(serial letter)"},
    {425, "(data source)"},
    {426, "Holding lock"},
    {427, "Requesting lock"},
    {428, "Extended lock"},
    {429, "Extending lock"},
    {454, "The server %1$s is asking for your user name and password."},
    {455, "The server %1$s is asking for your user name and password. The server reports that it is from %2$s."},
    {456, "Warning: Your user name and password will be sent using basic authentication on a connection that isn't secure."},
    {457, "Select a certificate to authenticate yourself to %1$s."},
    {480, "Adjust security zone"},
    {481, "In order to use Office Online with the Quendrix Cloud, the security zones must match. Should the security zone for \"%1$s\" changed to \"%2$s\"?"},
    {482, "Change security zone"},
    {483, "In order to use Office Online with Quendrix Zorel, the security zones must match. Should the security zone for \"%1$s\" changed to \"%2$s\"?"},
    {521, "Opened in %1$s"},
    {522, "Has been open in %1$s since %2$s minutes"},
    {523, "The import exceeds the configured limit of %1$s."},
    {528, "Conflict"},
    {529, "Resolve conflict"},
    {530, "Document was overwritten"},
    {534, "Authorization failed. Please login again."},
    {539, "Awaiting file modification required."},
    {553, "No network connection."},
    {563, "Synchronized Address Book"},
    {564, "Unsupported local address book modification."},
    {571, "(%1$s contacts)"},
    {572, "(1 contact)"},
    {585, "Define Fields"},
    {605, "Extending lock failed"},
    {606, "Unable to extend the lock for the document \"%1$s\"."},
    {607, "Documents which are not locked may normally be changed by other users"},
    {616, "In your organization \"%1$s\" a permanent registration using the %2$s Client is not permitted for you. Please contact your organization administrator."},
    {617, "Permanent registration error."},
    {618, "No valid computer certificate could be found on this device."},
    {631, "Exempted from \"Keep Up to Date\": %1$s"},
    {655, "Converting"},
    {664, "Unable to start Microsoft Outlook"},
    {665, "Microsoft Outlook extension not active"},
    {666, "Unable to communicate with Microsoft Outlook extension"},
    {673, "Background instance of %1$s has been interrupted."},
    {675, "Select a Printer for \"%1$s\""},
    {676, "Select"},
    {678, "Text Module - "},
    {679, ", Hidden"},
    {680, ", With Condition"},
    {681, ", Read-only"},
    {682, ", Modified"},
    {683, " (Empty)"},
    {684, "Update - "},
    {685, "Dissolve - "},
    {686, "Insert - "},
    {687, "Remove - "},
    {688, "Replace - "},
    {689, "Modify - "},
    {691, "Adjust text module frames"},
    {692, "Chain of causes:\n\n"},
    {700, "An interaction with Microsoft Word could not be completed."},
    {701, "Not Successful"},
    {706, ", Broken"},
    {709, "Technical Difficulties When Showing the User Interface"},
    {714, "Comparing documents in the Quendrix Cloud is not supported with LibreOffice."},
    {715, "The Quendrix LibreOffice extension which is required to compare documents is not available."},
    {716, "The Quendrix LibreOffice extension which is required to compare documents is disabled."},
    {721, "(and %1$s more)"},
    {722, "%1$s errors without correction attempt"},
    {723, "1 error without correction attempt"},
    {724, "%1$s errors"},
    {725, "1 error"},
    {726, "%1$s tasks remaining"},
    {727, "1 task remaining"},
    {728, "%1$s files remaining"},
    {729, "1 file remaining"},
    {735, "Details"},
    {736, "Continue"},
    {737, "Cancel"},
    {738, "and remove local files"},
    {739, "Downloading %1$s."},
    {749, "The conversion from \"%1$s\" to \"%2$s\" failed: %3$s"},
    {750, "The converted file is invaild or empty."},
    {754, "The web server has a processing limit of %1$s objects."},
    {757, "Due to a lock in the operating system, it is currently not possible to mount a network drive. Try again in a few minutes."},
};

TEST(UiTextsTable, EnglishHasTheTextsThatTheirCallersQuote) {
  for (const Quoted& q : kQuoted) EXPECT_STREQ(GetTableText(q.row, 0), q.english) << "row " << q.row;
}

TEST(UiTextsTable, EnglishAndGermanHaveATextInEveryRow) {
  for (uint32_t column : {0u, 1u})
    for (uint32_t row = 0; row < kTextRowCount; ++row)
      EXPECT_NE(*GetTableText(row, column), 0) << CX::GetLanguageCode(column) << " row " << row;
}

TEST(UiTextsTable, OnlyEnglishAndGermanHaveTextsInRows709To754) {
  for (uint32_t column = 2; column < kLanguageCount; ++column)
    for (uint32_t row = 709; row <= 754; ++row)
      EXPECT_EQ(*GetTableText(row, column), 0) << CX::GetLanguageCode(column) << " row " << row;
}

// Holds once the translations of the twenty other languages are in.
TEST(UiTextsTable, TheOtherLanguagesHaveATextInEveryRowBut709To754) {
  for (uint32_t column = 2; column < kLanguageCount; ++column) {
    std::vector<uint32_t> missing;
    for (uint32_t row = 0; row < kTextRowCount; ++row)
      if (!IsEnglishAndGermanOnly(row) && *GetTableText(row, column) == 0) missing.push_back(row);
    EXPECT_TRUE(missing.empty()) << CX::GetLanguageCode(column) << " has no text in " << missing.size()
                                 << " rows, the first " << (missing.empty() ? 0 : missing.front());
  }
}

// The conversions that callers fill, in their order of appearance: "%%" is no conversion.
std::multiset<std::string> Conversions(const char* text) {
  std::multiset<std::string> found;
  for (const char* p = text; *p != 0; ++p) {
    if (*p != '%') continue;
    if (p[1] == '%') {
      ++p;
      continue;
    }
    std::string conversion("%");
    const char* q = p + 1;
    while (*q >= '0' && *q <= '9') conversion += *q++;
    if (*q == '$' && q[1] == 's') {
      conversion += "$s";
    } else if (conversion.size() == 1 && (*q == 's' || *q == 'u')) {
      conversion += *q;
    } else if (conversion.size() == 1) {
      continue;
    }
    found.insert(conversion);
  }
  return found;
}

TEST(UiTextsTable, EveryTranslationHasTheConversionsOfTheEnglishText) {
  for (uint32_t column = 1; column < kLanguageCount; ++column)
    for (uint32_t row = 0; row < kTextRowCount; ++row) {
      const char* text = GetTableText(row, column);
      if (*text == 0) continue;
      EXPECT_EQ(Conversions(text), Conversions(GetTableText(row, 0)))
          << CX::GetLanguageCode(column) << " row " << row << ": " << text;
    }
}

// Well-formed UTF-8 without overlong forms, surrogates or code points above U+10FFFF.
bool IsUtf8(const unsigned char* p) {
  while (*p != 0) {
    const unsigned c = *p++;
    unsigned follow = 0, least = 0, point = 0;
    if (c < 0x80) continue;
    if ((c & 0xE0) == 0xC0) {
      follow = 1, least = 0x80, point = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      follow = 2, least = 0x800, point = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      follow = 3, least = 0x10000, point = c & 0x07;
    } else {
      return false;
    }
    for (unsigned i = 0; i < follow; ++i, ++p) {
      if ((*p & 0xC0) != 0x80) return false;
      point = (point << 6) | (*p & 0x3F);
    }
    if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
  }
  return true;
}

TEST(UiTextsTable, EveryTextIsUtf8WithoutControlCharactersButLineBreaks) {
  for (uint32_t column = 0; column < kLanguageCount; ++column)
    for (uint32_t row = 0; row < kTextRowCount; ++row) {
      const char* text = GetTableText(row, column);
      EXPECT_TRUE(IsUtf8(reinterpret_cast<const unsigned char*>(text))) << CX::GetLanguageCode(column) << " row " << row;
      for (const char* p = text; *p != 0; ++p)
        EXPECT_FALSE(static_cast<unsigned char>(*p) < 0x20 && *p != '\n')
            << CX::GetLanguageCode(column) << " row " << row << " has control character " << int(*p);
    }
}

// Each file holds one line per row, "/* <row> */ u8"<text>"," in row order, and nothing else, so a
// line lost or added in one place and made up for in another is found at the place.
TEST(UiTextsTable, EachLanguageFileHoldsOneNumberedLinePerRow) {
  std::vector<std::string> files{"keys"};
  for (uint32_t column = 0; column < kLanguageCount; ++column) files.emplace_back(CX::GetLanguageCode(column));
  for (const std::string& name : files) {
    const std::string path = std::string(UITEXTS_LANG_DIR) + "/uitexts_" + name + ".inc";
    std::ifstream file(path, std::ios::binary);
    ASSERT_TRUE(file.is_open()) << path;
    const std::string literal = name == "keys" ? "\"" : "u8\"";
    std::string line;
    uint32_t row = 0;
    while (std::getline(file, line)) {
      const std::string head = "/* " + std::to_string(row) + " */ " + literal;
      EXPECT_TRUE(line.compare(0, head.size(), head) == 0 && line.size() >= head.size() + 2 &&
                  line.compare(line.size() - 2, 2, "\",") == 0)
          << path << " line " << row + 1 << ": " << line;
      ++row;
    }
    EXPECT_EQ(row, kTextRowCount) << path;
  }
}

}  // namespace
