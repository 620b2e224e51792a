#!/usr/bin/env bash
# The road of one whole test attempt through `kelvo dispatch`, printing every request and
# its reply: set-up, login, delivery, submission, result, review, and a retake.
#
#   scripts/attempt-road.sh build/kelvo work/main-job/Kelvo.udl
#
# One dispatch process serves every step, so the result properties (Score, AnswersForTest,
# ReviewAnswers, ...) are read from the same Database instance as the member that filled them.
# Expects a fresh quiz database (it adds the test "Unit 1" and the user "ann" to the web "web1").
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 path/to/kelvo path/to/Kelvo.udl" >&2
  exit 2
fi

coproc KELVO { "$1" dispatch --udl "$2"; }
kelvo_pid=$KELVO_PID

# Sends one request line, prints it and the reply, and leaves the reply's result in $result.
call() {
  echo "> $1"
  echo "$1" >&"${KELVO[1]}"
  IFS= read -r reply <&"${KELVO[0]}"
  echo "$reply"
  if [[ "$reply" != *'"result":'* ]]; then
    echo "attempt-road: the call failed" >&2
    exit 1
  fi
  result="${reply#*\"result\":}"
  result="${result%\}}"
}

# The first whole number that follows the given text in $result.
number_after() {
  [[ "$result" =~ $1([0-9]+) ]] || { echo "attempt-road: no number in $result" >&2; exit 1; }
  echo "${BASH_REMATCH[1]}"
}

# Marks answer $2 chosen in the answer table $1 (typed JSON) and prints the table.
choose() {
  sed -E "s/(\[\{\"v\":$2,\"vt\":\"I4\"\},\{[^}]*\},\{[^}]*\},\{\"v\":)false/\1true/" <<<"$1"
}

echo "== Set-up: a test of three questions (correct answers 3, 1 and 2 of four), a user, an assignment"
call '{"member":"AddTest","args":["Unit 1",true,false,"quiz1",0,false,"web1"]}'
test_id=$(number_after '"v":')
declare -A answer
for page_answer in q1.htm:3 q2.htm:1 q3.htm:2; do
  page=${page_answer%%:*} correct=${page_answer##*:}
  call "{\"member\":\"AddQuestion\",\"args\":[\"web1\",\"quiz1\",\"$page\",4,$correct]}"
  # Elements 1 to 4 of the result are the answers' IDs, in creation order.
  ids=($(grep -oE '"v":[0-9]+' <<<"$result" | cut -d: -f2))
  for n in 1 2 3 4; do answer[$page:$n]=${ids[$n]}; done
done
call '{"member":"AddUser","args":["ann","s3cret","web1"]}'
call '{"member":"GetUsers","args":["web1"]}'
user_id=$(number_after '"v":\[\[\{"v":')
call "{\"member\":\"AssignTestsToUsers\",\"args\":[\"$test_id\",\"$user_id\"]}"

echo "== Login page"
call "{\"member\":\"ValidateUser\",\"args\":[\"ann\",\"s3cret\",\"web1\",$test_id]}"
call "{\"member\":\"HasUserTakenTest\",\"args\":[$user_id,$test_id]}"
call "{\"member\":\"CanRetakeTest\",\"args\":[$test_id]}"

echo "== Test page"
call "{\"member\":\"GetQuestionsForTest\",\"args\":[$test_id]}"
questions=$result
call '{"member":"AnswersForTest"}'
table=$result

echo "== Result page: q1 answered right (3), q2 wrong (3), q3 left unanswered"
sheet=$(choose "$table" "${answer[q1.htm:3]}")
sheet=$(choose "$sheet" "${answer[q2.htm:3]}")
call "{\"member\":\"SaveResults\",\"args\":[$user_id,$test_id,$questions,$sheet]}"
call '{"member":"Score"}'
call '{"member":"TotalCorrect"}'
call '{"member":"CanReview"}'
call "{\"member\":\"HasUserTakenTest\",\"args\":[$user_id,$test_id]}"

echo "== Review page"
call "{\"member\":\"GetQuestionsForReview\",\"args\":[$test_id,$user_id]}"
call '{"member":"ReviewAnswers"}'
call '{"member":"ReviewCorrectAnswers"}'

echo "== A retake, every question right: the stored answers are replaced"
call "{\"member\":\"GetQuestionsForTest\",\"args\":[$test_id]}"
questions=$result
call '{"member":"AnswersForTest"}'
sheet=$result
for chosen in q1.htm:3 q2.htm:1 q3.htm:2; do sheet=$(choose "$sheet" "${answer[$chosen]}"); done
call "{\"member\":\"SaveResults\",\"args\":[$user_id,$test_id,$questions,$sheet]}"
call '{"member":"Score"}'
call '{"member":"TotalCorrect"}'
call "{\"member\":\"GetQuestionsForReview\",\"args\":[$test_id,$user_id]}"
call '{"member":"ReviewCorrectAnswers"}'

exec {KELVO[1]}>&-
wait "$kelvo_pid"
