/*
 * Checks the sample kinds from the inside out: first the request expansion and the parsers, then
 * single records, then the collection loop that puts records into a document. FixedHost supplies
 * the host's figures through its reader and OSQueryStandIn answers the queries, so most expected
 * documents can be written out in full. A test provokes a failure by setting one of the host's
 * error fields, which records built afterwards from the same reader see. Where both paths can fill
 * a record, figures that differ between them show which one did.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "datainterface/testsupport.h"
#include "qenDuvoAgent/sampler/collect.h"
#include "qenDuvoAgent/sampler/factory.h"
#include "qenDuvoAgent/sampler/kinds.h"
#include "qenDuvoAgent/sampler/memory.h"
#include "qenDuvoAgent/sampler/system.h"
#include "qenDuvoAgent/sampler/testsupport.h"
#include "tests/support/files.h"

namespace sampler {
namespace {

using datainterface::testing::LogCapture;
using datainterface::testing::OSQueryStandIn;
using testing::kOSQuery;
using testing::FixedHost;
using testing::Query;

// The code depends on the machine the tests are built for, so the expected documents insert this
// value instead of a fixed number.
const int32_t kArch = ArchitectureCode(BuildArchitecture());

TEST(Kinds, RequestsExpandToEveryKindOnlyWhenEmptyOrLedByAll) {
  using enum SampleType;
  // Not the order of the enum: DeviceCapability (4) comes before NetworkWLANV2 (3), and
  // ManagedAppList (9) before SecurityInformation (8). The comparisons below depend on the order.
  const std::vector<SampleType> all = {Memory,          SystemV4,        NetworkAdapter,    DeviceCapability,
                                       NetworkWLANV2,   ProfileList,     CertificateList,   ApplicationListV2,
                                       ManagedAppList,  SecurityInformation};
  EXPECT_EQ(ExpandRequest({}), all);
  EXPECT_EQ(ExpandRequest({All}), all);
  EXPECT_EQ(ExpandRequest({All, Memory}), all);
  // All counts only in first place; elsewhere it stays in the list, where the collection later
  // rejects it as an invalid kind. Duplicates are kept as well, and each gives a record of its
  // own.
  EXPECT_EQ(ExpandRequest({Memory, All}), (std::vector<SampleType>{Memory, All}));
  EXPECT_EQ(ExpandRequest({Memory, Memory}), (std::vector<SampleType>{Memory, Memory}));
  EXPECT_EQ(KindName(SecurityInformation), "SecurityInformation");
  EXPECT_EQ(KindName(All), "");
}

// Fewer than three parts give all zeros, as "5.15" does, while a fourth part is ignored. Text
// after the number in the third part is dropped, so "5.15.0-91-generic" ends in 0. A middle part
// that is no number becomes 0 by itself, so "4.x.2" is 4, 0, 2, but a leading minus voids the
// whole version.
TEST(SystemSample, KernelVersions) {
  const struct {
    const char* text;
    OSVersion version;
  } cases[] = {
      {"5.15.0-91-generic", {5, 15, 0}}, {"6.1.21-custom+", {6, 1, 21}}, {"5.15", {0, 0, 0}},
      {"4.x.2", {4, 0, 2}},              {"", {0, 0, 0}},                {"6.8.12.4", {6, 8, 12}},
      {"-5.1.2", {0, 0, 0}},             {"3.10.0-1160.el7.x86_64", {3, 10, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseOSVersionInfo(c.text), c.version) << c.text;
}

// A name outside the table, such as riscv64, gets the same 65535 as "unknown"; 0 is a real code,
// that of x86, and cannot serve as the mark for a missing one.
TEST(SystemSample, ArchitectureCodes) {
  for (const auto& [name, code] : std::vector<std::pair<const char*, int32_t>>{
           {"amd64", 9}, {"arm", 5}, {"arm64", 12}, {"x86", 0}, {"unknown", 65535}, {"riscv64", 65535}}) {
    EXPECT_EQ(ArchitectureCode(name), code) << name;
  }
#if defined(__arm__)
  EXPECT_EQ(kArch, 5);
#endif
}

TEST(HostInfo, MemInfoFigures) {
  auto [stats, err] = ParseMemInfo(qentest::ReadFile(QEN_SOURCE_DIR "/qenDuvoAgent/sampler/testdata/meminfo"));
  ASSERT_FALSE(err) << err.Text();
  // The file counts in kB and the parser returns bytes. The products need 64 bits: 4194304 * 1024
  // is 4294967296, one more than 32 bits can hold, hence the suffix.
  EXPECT_EQ(stats.total, 8052224ull * 1024);
  EXPECT_EQ(stats.available, 4194304ull * 1024);
  EXPECT_EQ(stats.hugePagesTotal, 64u);
  EXPECT_EQ(stats.hugePagesFree, 16u);

  // Without a MemAvailable line the figure is the sum of free, buffers and cached memory: 100 + 20
  // + 3 = 123 kB. Missing huge page lines count as 0, whereas a missing MemTotal is an error.
  auto [old, oldErr] = ParseMemInfo("MemTotal: 1000 kB\nMemFree: 100 kB\nBuffers: 20 kB\nCached: 3 kB\n");
  ASSERT_FALSE(oldErr) << oldErr.Text();
  EXPECT_EQ(old.available, 123u * 1024);
  EXPECT_EQ(old.hugePagesTotal, 0u);
  EXPECT_TRUE(ParseMemInfo("MemFree: 100 kB\n").err);
}

// Runs against the real machine, so it can check only relations and non-empty texts, not values.
TEST(HostInfo, SystemReaderAnswers) {
  const HostInfoReader& host = SystemHostInfo();
  auto [memory, memoryErr] = host.memory();
  ASSERT_FALSE(memoryErr) << memoryErr.Text();
  EXPECT_GT(memory.total, memory.available);
  auto [facts, hostErr] = host.host();
  ASSERT_FALSE(hostErr) << hostErr.Text();
  EXPECT_FALSE(facts.kernelVersion.empty());
  EXPECT_FALSE(facts.machine.empty());
  auto [usage, usageErr] = host.usage("/");
  ASSERT_FALSE(usageErr) << usageErr.Text();
  EXPECT_GE(usage.total, usage.available);
  EXPECT_TRUE(host.usage("/no/such/folder").err);
}

TEST(NativeRecords, MatchTheFixtures) {
  FixedHost host;
  memorySample memory(host.reader);
  ASSERT_FALSE(memory.collectNatively());
  EXPECT_EQ(memory.ToJSON().dump(),
            R"({"total_physical_memory":8192,"total_physical_memory_unit":10,"available_physical_memory":4096,)"
            R"("available_physical_memory_unit":10,"total_page_file":64,"available_page_file":16})");

  systemSample system(host.reader);
  ASSERT_FALSE(system.collectNatively());
  // The second piece uses the delimiter j because its text contains a closing parenthesis followed
  // by a quote, which would end a plain raw string. The doubled braces are literal ones for fmt.
  // The architecture is that of the build, although the fixed host reports armv7l as its machine.
  EXPECT_EQ(system.ToJSON().dump(),
            fmt::format(R"({{"device_type":"Linux","os_version_major":6,"os_version_minor":1,"os_version_build":21,)"
                        R"j("processor_architecture":{},"oem_info":"raspbian - 11 (Family: debian)",)j"
                        R"("platform_type":"raspbian","hardware_identifier":"armv7l","device_capacity":31,)"
                        R"("serial_number":"SER-123","device_name":"build-host"}})",
                        kArch));
}

TEST(NativeRecords, NothingFoundLeavesKeysOutAndFailuresSetNothing) {
  FixedHost host;
  // The page file keys are fed by the huge page counts, so setting both to 0 removes them from the
  // record.
  host.memory.hugePagesTotal = host.memory.hugePagesFree = 0;
  memorySample memory(host.reader);
  ASSERT_FALSE(memory.collectNatively());
  const auto json = memory.ToJSON();
  for (const char* key : {"memory_load", "total_virtual", "available_virtual", "total_page_file", "available_page_file"}) {
    EXPECT_FALSE(json.contains(key)) << key;
  }

  host.memoryErr = errorutil::Error("no meminfo");
  memorySample failed(host.reader);
  EXPECT_EQ(failed.collectNatively().Text(), "memorySample.collectNatively: memory statistics: no meminfo");

  host.usageErr = errorutil::Error("statvfs failed");
  systemSample noDisk(host.reader);
  EXPECT_EQ(noDisk.collectNatively().Text(), "systemSample.collectNatively: disk usage of /: statvfs failed");
  // A failed disk probe leaves the record untouched even though the host information was read
  // before it. device_type is written even when it is empty.
  EXPECT_EQ(noDisk.ToJSON().dump(), R"({"device_type":""})");
  // The disk error is still set, yet the host error is the one returned: the host information is
  // read first.
  host.hostErr = errorutil::Error("uname failed");
  EXPECT_EQ(systemSample(host.reader).collectNatively().Text(),
            "systemSample.collectNatively: host information: uname failed");
}

TEST(OSQueryRecords, MatchTheFixtures) {
  OSQueryStandIn osquery;
  osquery.Answer(Query(SampleType::Memory), testing::kMemoryRow);
  osquery.Answer(Query(SampleType::SystemV4), testing::kSystemRow);
  FixedHost host;
  memorySample memory(host.reader);
  ASSERT_FALSE(memory.collectUsingOSQuery(kOSQuery));
  EXPECT_EQ(memory.ToJSON().dump(),
            R"({"total_physical_memory":8192,"total_physical_memory_unit":10,"available_physical_memory":3072,)"
            R"("available_physical_memory_unit":10,"total_virtual":2048,"available_virtual":1024})");

  systemSample system(host.reader);
  ASSERT_FALSE(system.collectUsingOSQuery(kOSQuery));
  // Split around device_capacity, the one member that differs between the two system records
  // below.
  const std::string head = fmt::format(
      R"({{"device_type":"Linux","os_version_major":5,"os_version_minor":15,"processor_architecture":{},)"
      R"("oem_info":"ThinkCentre M70q","platform_type":"ubuntu","hardware_identifier":"x86_64",)"
      R"("cellular_technology":"0",)",
      kArch);
  const std::string tail = R"("serial_number":"HW-SERIAL","device_name":"osq-host","modem_firmware_version":"0"})";
  EXPECT_EQ(system.ToJSON().dump(), head + R"("device_capacity":31,)" + tail);

  // Without the usage of "/" the capacity is the physical memory with its fraction.
  host.usageErr = errorutil::Error("statvfs failed");
  systemSample noDisk(host.reader);
  // Unlike the native path, which fails without the disk usage, this one falls back to the memory
  // size. The expected figure is 4000000000 / 1073741824, kept with its fraction because it is not
  // whole.
  ASSERT_FALSE(noDisk.collectUsingOSQuery(kOSQuery));
  EXPECT_EQ(noDisk.ToJSON().dump(), head + R"("device_capacity":3.725290298461914,)" + tail);
  EXPECT_EQ(osquery.Requests(), "--json\n" + Query(SampleType::Memory) + "\n--\n" +
                                    "--json\n" + Query(SampleType::SystemV4) + "\n--\n" +
                                    "--json\n" + Query(SampleType::SystemV4) + "\n--\n");
}

TEST(OSQueryRecords, OddRows) {
  OSQueryStandIn osquery;
  FixedHost host;
  // In the first case 4294967296 / 1048576 gives 4096; had the second row counted, the total would
  // be 1. In the second case the swap total is 2 to the power of 64, one more than an unsigned
  // 64-bit number holds, so it is dropped like the other two texts. The unit keys are written even
  // without their figures. The failing cases keep an empty array, empty output and undecodable
  // output apart, and a total given as a JSON number instead of a text counts as undecodable.
  const struct {
    const char* out;
    const char* json;  // the memory record; nullptr when the collection fails
    const char* err;
  } cases[] = {
      // 2 GiB and more parse like smaller totals; a swap total of 0 is left out; keys match
      // without regard to case; unknown keys are ignored; only the first row counts.
      {R"([{"totalphysicalmemory":"4294967296","AVAILABLEPHYSICALMEMORY":"0","TotalVirtual":"0","x":"1"},)"
       R"({"TotalPhysicalMemory":"1048576"}])",
       R"({"total_physical_memory":4096,"total_physical_memory_unit":10,"available_physical_memory_unit":10})", ""},
      // A text that is not a number leaves its figure out.
      {R"([{"TotalPhysicalMemory":"lots","AvailablePhysicalMemory":"-1","TotalVirtual":"18446744073709551616"}])",
       R"({"total_physical_memory_unit":10,"available_physical_memory_unit":10})", ""},
      {"[]", nullptr, "memorySample.collectUsingOSQuery: osquery returned empty sample"},
      {"", nullptr, "memorySample.collectUsingOSQuery: util.collectUsingOSQuery: osquery failed to generate query output"},
      {R"([{"TotalPhysicalMemory":8589934592}])", nullptr,
       "memorySample.collectUsingOSQuery: util.collectUsingOSQuery: decoding the rows of sample type: 0: "},
      {R"({"TotalPhysicalMemory":"1"})", nullptr,
       "memorySample.collectUsingOSQuery: util.collectUsingOSQuery: decoding the rows of sample type: 0: "},
  };
  for (const auto& c : cases) {
    osquery.Answer(Query(SampleType::Memory), c.out);
    memorySample memory(host.reader);
    const auto err = memory.collectUsingOSQuery(kOSQuery);
    if (c.json == nullptr) {
      // Compared by prefix, since the JSON decoder's own message follows in some of the cases.
      EXPECT_TRUE(err.Text().starts_with(c.err)) << c.out << " gave " << err.Text();
    } else {
      ASSERT_FALSE(err) << err.Text();
      EXPECT_EQ(memory.ToJSON().dump(), c.json) << c.out;
    }
  }

  // The third argument makes the run itself fail, which is reported differently from a run that
  // succeeds with empty output.
  osquery.Answer(Query(SampleType::Memory), "", 1);
  LogCapture log;
  const auto err = memorySample(host.reader).collectUsingOSQuery(kOSQuery);
  EXPECT_TRUE(err.Text().starts_with("memorySample.collectUsingOSQuery: util.collectUsingOSQuery: Process.Run: "))
      << err.Text();
  EXPECT_TRUE(log.Has("E util.collectUsingOSQuery: Process.Run: ")) << log.Text();
  EXPECT_TRUE(log.Text().find(" output: ") != std::string::npos) << log.Text();
}

TEST(OSQueryRecords, KindsWithoutAQueryAndUnknownKinds) {
  FixedHost host;
  for (auto kind : {SampleType::NetworkWLANV2, SampleType::ProfileList, SampleType::CertificateList,
                    SampleType::ApplicationListV2, SampleType::ManagedAppList}) {
    auto [record, err] = newSampler(kind, host.reader);
    ASSERT_FALSE(err) << err.Text();
    // The record returns this particular error without running a query, so a caller can tell a
    // kind without osquery support from a query that failed.
    EXPECT_TRUE(record->collectUsingOSQuery(kOSQuery).Is(errorutil::ErrNoOSQuerySupport));
  }
  // All belongs only in requests, so the factory has no record for it and returns null along with
  // the error.
  auto [none, err] = newSampler(SampleType::All, host.reader);
  EXPECT_EQ(err.Text(), "newSampler: invalid sample type");
  EXPECT_EQ(none, nullptr);
}

// Runs the collection loop over `kinds` and returns the document.
std::string Collect(const std::string& osqueryPath, const std::vector<SampleType>& kinds, const FixedHost& host) {
  sampleCollection document;
  // The loop reports success even when kinds fail; their failures appear only in the log, which is
  // where the tests look for them.
  EXPECT_FALSE(collectSamples(osqueryPath, kinds, document, host.reader));
  auto [json, err] = document.Serialize();
  EXPECT_FALSE(err) << err.Text();
  return json;
}

TEST(Collection, EveryKindFailedStillMakesADocument) {
  using enum SampleType;
  FixedHost host;
  // Three probes share one error text, so the log lines differ only in the chain in front of it
  // and in the kind's name after it.
  host.memoryErr = host.hostErr = host.interfacesErr = errorutil::Error("unreadable");
  LogCapture log;
  // Every kind that can fail (capability, security and the managed-app list never do); no store
  // here, and no certificate folder.
  EXPECT_EQ(Collect("", {Memory, SystemV4, NetworkAdapter, NetworkWLANV2, ProfileList, CertificateList,
                         ApplicationListV2}, host),
            R"({"device_type":"Linux","profile_list_samples":null,"certificate_list_samples":null,)"
            R"("application_list_samples":null})");
  // An empty osquery path is an ordinary state, logged at debug level only.
  EXPECT_TRUE(log.Has("D collectSamples: OSQuery is not detected on the host")) << log.Text();
  EXPECT_TRUE(log.Has("E collectSamples: memorySample.collectNatively: memory statistics: unreadable: sample type: Memory"))
      << log.Text();
  EXPECT_TRUE(log.Has("E collectSamples: networkSample.collectNatively: listing interfaces: unreadable: sample type: "
                      "NetworkAdapter"))
      << log.Text();
  EXPECT_TRUE(log.Has("E collectSamples: wlanSampleV2.collectNatively: getActiveInterface: ")) << log.Text();
  EXPECT_TRUE(log.Has("E collectSamples: profileListSample.collectNatively: profileListSample.collect: ")) << log.Text();
  EXPECT_TRUE(log.Has("E collectSamples: certificateListSample.collectNatively: findCertSamplingPaths: ")) << log.Text();
  EXPECT_TRUE(log.Has("E collectSamples: applicationListSample.collectNatively: collectDefaultSample: "
                      "collectDefaultAppInfo: getAppVersion: empty duvo version: sample type: ApplicationListV2"))
      << log.Text();
}

TEST(Collection, RepeatedAndInvalidKinds) {
  FixedHost host;
  LogCapture log;
  const std::string memory =
      R"({"total_physical_memory":8192,"total_physical_memory_unit":10,"available_physical_memory":4096,)"
      R"("available_physical_memory_unit":10,"total_page_file":64,"available_page_file":16})";
  // The invalid kind costs one log line and does not stop the loop: the memory record before it is
  // still in the document.
  EXPECT_EQ(Collect("", {SampleType::Memory, SampleType::All}, host),
            R"({"device_type":"Linux","memory_samples":[)" + memory +
                R"(],"profile_list_samples":null,"certificate_list_samples":null,"application_list_samples":null})");
  EXPECT_TRUE(log.Has("E collectSamples: newSampler: invalid sample type")) << log.Text();
  EXPECT_EQ(Collect("", {SampleType::Memory, SampleType::Memory}, host),
            R"({"device_type":"Linux","memory_samples":[)" + memory + "," + memory +
                R"(],"profile_list_samples":null,"certificate_list_samples":null,"application_list_samples":null})");
}

TEST(Collection, FailingOSQueryFallsBackToTheNativeProbe) {
  OSQueryStandIn osquery;
  osquery.Answer(Query(SampleType::Memory), "[]");
  FixedHost host;
  LogCapture log;
  const std::string json = Collect(kOSQuery, {SampleType::Memory}, host);
  EXPECT_NE(json.find(R"("memory_samples":[{"total_physical_memory":8192,)"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("total_page_file":64)"), std::string::npos) << json;
  EXPECT_TRUE(log.Only(
      "W collectSamples: memorySample.collectUsingOSQuery: osquery returned empty sample: sample type: Memory"));

  // Both paths failing: one warning, one error, and the kind left out.
  host.memoryErr = errorutil::Error("unreadable");
  EXPECT_EQ(Collect(kOSQuery, {SampleType::Memory}, host).find("memory_samples"), std::string::npos);
  EXPECT_TRUE(log.Has("E collectSamples: memorySample.collectNatively: memory statistics: unreadable: sample type: Memory"));
}

// The library's serializer throws on invalid UTF-8 by default, which would lose the whole document
// over one bad host name. The byte ff has to come out as the replacement character U+FFFD, encoded
// as ef bf bd.
TEST(Collection, NonUTF8TextIsSentReplaced) {
  FixedHost host;
  host.facts.hostName = "host\xff";
  const std::string json = Collect("", {SampleType::SystemV4}, host);
  EXPECT_NE(json.find("\"device_name\":\"host\xef\xbf\xbd\""), std::string::npos) << json;
}

TEST(ManagedApps, PackageIDFromVarData) {
  using databaseutil::ManagedAppInfo;
  // An object of texts without the key gives an empty name, not the column's. The column is used
  // when VarData is empty, is no JSON, is an array, or holds a value that is not a text, such as
  // the 5.
  const struct {
    const char* varData;
    const char* packageID;
  } cases[] = {
      {"", "pkg-column"},
      {R"({"ParsedPackageID":"parsed-pkg","Other":"x"})", "parsed-pkg"},
      {R"({"Other":"x"})", ""},
      {"not json", "pkg-column"},
      {R"({"ParsedPackageID":5})", "pkg-column"},
      {R"(["ParsedPackageID"])", "pkg-column"},
  };
  for (const auto& c : cases) {
    ManagedAppInfo row;
    row.PackageID = "pkg-column";
    row.VarData = c.varData;
    EXPECT_EQ(getPackageIDFromVarData(row), c.packageID) << c.varData;
  }
}

}  // namespace
}  // namespace sampler
