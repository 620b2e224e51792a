// What the site storm's set-up and its load generator share: each student's login and
// password, and the answers each one gives.
export const login = (i) => `storm${i}`;
export const password = (i) => `storm-pw-${i}-${(i * 7919) % 100003}`;
export const answers = 4;
// The correct answer of question j (0-based): answer (j % 4) + 1.
export const correctOf = (j) => (j % answers) + 1;
// Student i leaves question j unanswered now and then, answers it wrong every fourth time and
// right otherwise: 0 for unanswered, else the answer number chosen.
export function choiceOf(i, j) {
  if ((i * 7 + j) % 13 === 0) return 0;
  if ((i + j) % 4 === 0) return correctOf(j) === 1 ? 2 : 1;
  return correctOf(j);
}
export function expectedScore(i, questions) {
  let right = 0;
  for (let j = 0; j < questions; j++) if (choiceOf(i, j) === correctOf(j)) right += 1;
  return { right, score: Math.round((100 * right) / questions) };
}
