// The service control manager over registered services.
#include "plat/service.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plat/desktop.h"
#include "plat/error.h"
#include "platform/testing/earlyplaces.h"

namespace {

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QivPlat::UnregisterAllServices();
    manager_ = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    ASSERT_NE(manager_, nullptr);
  }
  void TearDown() override {
    CloseServiceHandle(manager_);
    QivPlat::UnregisterAllServices();
  }
  SC_HANDLE Open(const char* name, DWORD access = SERVICE_ALL_ACCESS) { return OpenServiceA(manager_, name, access); }
  DWORD State(SC_HANDLE service) {
    SERVICE_STATUS status{};
    EXPECT_TRUE(QueryServiceStatus(service, &status));
    return status.dwCurrentState;
  }
  SC_HANDLE manager_ = nullptr;
};

TEST_F(ServiceTest, UnknownServicesAndOtherMachinesFail) {
  EXPECT_EQ(Open("NoSuchService"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
  EXPECT_EQ(OpenSCManagerA("\\\\elsewhere", nullptr, SC_MANAGER_CONNECT), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_NETPATH));
  EXPECT_EQ(OpenServiceA(nullptr, "x", SERVICE_ALL_ACCESS), nullptr);
}

TEST_F(ServiceTest, StartingPassesThroughPendingAndIsRecorded) {
  QivPlat::ServiceDefinition web;
  web.name = "WebClient";
  web.pendingQueries = 2;
  QivPlat::RegisterService(web);
  const size_t before = QivPlat::RecordedSystemActions().size();
  SC_HANDLE service = Open("webclient");  // names without case
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(State(service), SERVICE_STOPPED);
  ASSERT_TRUE(StartServiceW(service, 0, nullptr));
  SERVICE_STATUS status{};
  ASSERT_TRUE(QueryServiceStatus(service, &status));
  EXPECT_EQ(status.dwCurrentState, SERVICE_START_PENDING);
  EXPECT_EQ(status.dwCheckPoint, 1u);
  EXPECT_EQ(status.dwWaitHint, 1000u);
  EXPECT_EQ(State(service), SERVICE_RUNNING);
  EXPECT_FALSE(StartServiceW(service, 0, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_ALREADY_RUNNING));
  const std::vector<QivPlat::SystemAction> actions = QivPlat::RecordedSystemActions();
  ASSERT_EQ(actions.size(), before + 1);
  EXPECT_EQ(actions.back().kind, QivPlat::SystemActionKind::StartService);
  EXPECT_EQ(actions.back().service, "WebClient");
  CloseServiceHandle(service);
}

TEST_F(ServiceTest, AccessIsCheckedPerHandle) {
  QivPlat::ServiceDefinition one;
  one.name = "One";
  QivPlat::RegisterService(one);
  SC_HANDLE service = Open("One", SERVICE_QUERY_STATUS);
  ASSERT_NE(service, nullptr);
  EXPECT_FALSE(StartServiceW(service, 0, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseServiceHandle(service);
}

TEST_F(ServiceTest, StoppingIsRefusedWhileDependentsRun) {
  QivPlat::ServiceDefinition base, dependent, idle;
  base.name = "Base";
  base.state = SERVICE_RUNNING;
  dependent.name = "Dependent";
  dependent.state = SERVICE_RUNNING;
  dependent.dependsOn = {"Base"};
  idle.name = "Idle";
  idle.dependsOn = {"base"};
  QivPlat::RegisterService(base);
  QivPlat::RegisterService(dependent);
  QivPlat::RegisterService(idle);
  SC_HANDLE service = Open("Base");
  SERVICE_STATUS status{};
  EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEPENDENT_SERVICES_RUNNING));

  DWORD needed = 0, returned = 0;
  EXPECT_FALSE(EnumDependentServicesA(service, SERVICE_ACTIVE, nullptr, 0, &needed, &returned));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
  std::vector<BYTE> buffer(needed);
  auto* list = reinterpret_cast<LPENUM_SERVICE_STATUSA>(buffer.data());
  ASSERT_TRUE(EnumDependentServicesA(service, SERVICE_ACTIVE, list, needed, &needed, &returned));
  ASSERT_EQ(returned, 1u);
  EXPECT_STREQ(list[0].lpServiceName, "Dependent");
  EXPECT_EQ(list[0].ServiceStatus.dwCurrentState, SERVICE_RUNNING);
  ASSERT_TRUE(EnumDependentServicesA(service, SERVICE_STATE_ALL, nullptr, 0, &needed, &returned) ||
              GetLastError() == ERROR_MORE_DATA);

  SC_HANDLE other = Open("Dependent");
  ASSERT_TRUE(ControlService(other, SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
  EXPECT_FALSE(ControlService(other, SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE));
  ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(State(service), SERVICE_STOPPED);
  CloseServiceHandle(other);
  CloseServiceHandle(service);
}

TEST_F(ServiceTest, AHungServiceStaysPendingWithoutProgress) {
  QivPlat::ServiceDefinition hung;
  hung.name = "Hung";
  hung.pendingQueries = -1;
  QivPlat::RegisterService(hung);
  SC_HANDLE service = Open("Hung");
  ASSERT_TRUE(StartServiceW(service, 0, nullptr));
  SERVICE_STATUS status{};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(QueryServiceStatus(service, &status));
    EXPECT_EQ(status.dwCurrentState, SERVICE_START_PENDING);
    EXPECT_EQ(status.dwCheckPoint, 0u);
  }
  CloseServiceHandle(service);
}

}  // namespace
