// The dual interface _Database as a C++ vtable: the 34 members after IDispatch's seven slots, in
// the order of the type library (kelvo_server.idl), each an HRESULT with its [out, retval] last.
#pragma once

#include <oaidl.h>

namespace kelvo::windows {

struct DatabaseInterface : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE AddTest(BSTR strTestName, VARIANT_BOOL blnCanReview, VARIANT_BOOL blnCanRetake,
                                            BSTR* strFolderName, short intQuestionSubset, VARIANT_BOOL blnRandom,
                                            BSTR strWeb, long* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE CurrentDate(BSTR* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddQuestion(BSTR strWeb, BSTR strTestFolderName, BSTR strFileName,
                                                short intNumberOfAnswers, short intCorrectAnswer, VARIANT* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE UpdateTest(long lTestID, BSTR strTestName, VARIANT_BOOL blnCanReview,
                                               VARIANT_BOOL blnCanRetake, BSTR* strFolderName, short intQuestionSubset,
                                               VARIANT_BOOL blnRandom, VARIANT_BOOL* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTests(BSTR strWeb, VARIANT* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetQuestionsForTest(long lTestID, VARIANT* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAnswersForTest(long lTestID, VARIANT* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTestFolderName(long lTestID, BSTR* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE SaveResults(long lUserID, long lTestID, VARIANT arrQuestions, VARIANT arrAnswers,
                                                VARIANT_BOOL* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Score(short* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_TotalCorrect(short* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE ValidateUser(BSTR sUserID, BSTR sPassword, BSTR strWeb, VARIANT* vTestID,
                                                 long* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ErrorMessage(BSTR* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetUserTests(long lUserID, VARIANT* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetUsers(BSTR strWeb, VARIANT* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddUser(BSTR strUserName, BSTR strPassword, BSTR strWeb, BSTR* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetUserTestResults(BSTR sUserIDs, IDispatch** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetUser(long lUserID, BSTR* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTestUserResults(BSTR sTestIDs, IDispatch** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTestQuestionResults(long lTestID, IDispatch** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE AssignTestsToUsers(BSTR sTestIDs, BSTR sUserIDs, VARIANT_BOOL* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CanReview(VARIANT_BOOL* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE CanRetakeTest(long lTestID, VARIANT_BOOL* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE HasUserTakenTest(long lUserID, long lTestID, VARIANT_BOOL* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE CheckRDS(BSTR* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE CheckADO(BSTR* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE DeleteTest(long lTestID, VARIANT_BOOL* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE DeleteQuestion(BSTR strQuestionFile, BSTR strTestFolderName, BSTR strWeb,
                                                   VARIANT_BOOL* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE UpdateQuestionFileName(BSTR strQuestionFile, BSTR strTestFolderName, BSTR strWeb,
                                                           VARIANT_BOOL* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AnswersForTest(VARIANT* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE ResetTestsForUsers(BSTR sTestIDs, BSTR sUserIDs, VARIANT_BOOL* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetQuestionsForReview(long lTestID, long lUserID, VARIANT* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ReviewAnswers(VARIANT* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ReviewCorrectAnswers(VARIANT* result) = 0;
};

}  // namespace kelvo::windows
