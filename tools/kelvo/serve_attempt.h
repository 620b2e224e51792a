// POST /attempt: one submitted answer sheet, stored only while the student may still submit it.
#pragma once

#include <string>

#include "tools/kelvo/serve_options.h"
#include "tools/kelvo/serve_routes.h"

namespace kelvo::tools {

// Body {"user":ID,"test":ID,"questions":<question list>,"answers":<answer table>}, the two
// arrays as GetQuestionsForTest and AnswersForTest gave them, with the chosen flags set.
//
// For a test that allows no retake, the assignment row is claimed by setting its date taken
// where it has none, in the same transaction as the answers and the score
// (Database::SaveResultsOnce): of any number of submissions at once, from any number of serve
// processes, exactly one finds the row unclaimed and is stored; a submission cut off anywhere (its
// node killed, the database restarted) stores nothing and leaves the test takeable. A test that
// allows a retake is saved without a claim.
//
// Replies: 200 {"stored":true,"score":n,"correct":n,"canReview":b}; 409 {"stored":false,
// "reason":"taken"}; 403 {"stored":false,"reason":"not-assigned"}; 404 for an unknown test;
// 422 {"stored":false,"reason":"not-saved","description":<ErrorMessage>} when SaveResults
// refuses the sheet; 503 (try again) when the database failed, nothing stored; 400 for a body
// that is not of this form.
RouteReply attempt_route(const InstanceFactory& make_instance, const std::string& connection_string,
                         const std::string& body, const ServeLimits& limits);

}  // namespace kelvo::tools
