#include <gmock/gmock.h>

#include <krsdk/login.h>
#include <krsdk/operations_manager.h>
#include <krsdk/transactions_manager.h>

#include "tests/support/expect_error.h"
#include "tests/support/fakes.h"

namespace krsdk::test {
namespace {

KRTransaction imported(std::string_view source) { return KRTransactionsManager::importTransaction(source); }

std::string transactionWith(const std::string& members) {
  return R"({"transaction_id":"t1","user_id":"u1","system_id":"s1",)" + members + "}";
}

TEST(Import, PlainTextKeepsItsTextByteForByte) {
  const KRTransaction transaction = imported("203\r\n s1\r\nu1 \r\nt1\r\n 1 \r\n-3\r\n Pay\r\n\n10\n");
  EXPECT_EQ(transaction.systemID + transaction.userID + transaction.transactionID, "s1u1t1");
  EXPECT_EQ(transaction.confirmationType, KRConfirmationType::offline);
  EXPECT_EQ(transaction.confirmationCodeLength, 6);
  EXPECT_EQ(transaction.text, " Pay\r\n\n10\n");
  EXPECT_EQ(imported("203\ns1\nu1\nt1\n2\n0\nPay").confirmationType, KRConfirmationType::online);
}

TEST(Import, JSONIsLenientOnlyAboutSnippetAndType) {
  const KRTransaction transaction = imported(transactionWith(
      R"("snippet":{"text":"broken"},"snippet_text":"10","snippet_render_type":"markdown","type":"NEW",)"
      R"("confirm_code_length":0,"confirm_type":"OFFLINE","app_extra":"{\"a\":1}","binary_data_url":"http://h/d",)"
      R"("mime_type":"ignored","transaction_data":{"filename":"a.pdf","text":"ignored"})"));
  EXPECT_EQ(transaction.snippet, (Snippet{"10", TextRenderType::markdown}));
  EXPECT_EQ(transaction.type, TransactionType::undefined);
  EXPECT_EQ(transaction.confirmationCodeLength, 0);
  EXPECT_EQ(transaction.confirmationType, KRConfirmationType::offline);
  EXPECT_EQ(transaction.appExtra, (Json::Object{{"a", 1}}));
  EXPECT_EQ(transaction.filename, "a.pdf");
  EXPECT_FALSE(transaction.mimeType || transaction.text);
  EXPECT_TRUE(transaction.hasBinaryData());
  EXPECT_EQ(imported(transactionWith(R"("snippet_text":"10")")).snippet, std::nullopt);

  for (const char* member : {R"("app_extra":{})", R"("app_extra":"[]")", R"("type":1)", R"("confirm_type":"SMS")",
                             R"("text_render_type":"html")", R"("transaction_data":{"binary_data":1})"}) {
    EXPECT_KRERROR(imported(transactionWith(member)), invalidJSON) << member;
  }
}

TEST(Import, RefusesWhatIsNoTransactionAndLogsNoKeyDocument) {
  const std::pair<const char*, testing::Matcher<const std::string&>> refusals[] = {
      {"203\ns1\nu1\nt1\n1\n6", testing::HasSubstr("missing or incorect")},
      {"203\ns1\nu1\nt1\n1\n6\n\nPay", testing::HasSubstr("missing or incorect")},
      {"203\ns1\nu1\nt1\n1\n6x\nPay", testing::HasSubstr("missing or incorect")},
      {"203\ns1\n \nt1\n1\n6\nPay", testing::HasSubstr("missing or incorect")},
      {"201\ns1\nu1\n\nc0ffee", testing::HasSubstr("the transaction's code type: 201")},
      {"<keyData>c0ffee</keyData>", testing::HasSubstr("doesn not match")},
      {R"({"key_content":"c0ffee"})", testing::HasSubstr("transaction_id")},
      {"", testing::EndsWith("debug Common: Checking the source type\n")},  // Refused before any importer is tried.
  };
  for (const auto& refusal : refusals) {
    const auto log = RecordingLogger::install();
    EXPECT_KRERROR(imported(refusal.first), invalidJSON) << refusal.first;
    EXPECT_THAT(log->text(), refusal.second);
    EXPECT_KRERROR(KROperationsManager::importOperation(refusal.first), invalidJSON);
    EXPECT_KRERROR(KRLogin::importFromJSON(refusal.first), invalidQR);
    EXPECT_THAT(log->text(), testing::Not(testing::HasSubstr("c0ffee")));
  }
}

TEST(Import, AnOperationKeepsTheTypesOfItsMembers) {
  const KROperation operation = KROperationsManager::importOperation(
      R"({"operation_id":"o1","system_id":"s1","user_id":"u1","description":null,"transactions":[)" +
      transactionWith(R"("type":"PDF")") + "]}");
  EXPECT_EQ(operation.description, std::nullopt);
  EXPECT_EQ(operation.transactions.at(0).type, TransactionType::pdf);
}

}  // namespace
}  // namespace krsdk::test
