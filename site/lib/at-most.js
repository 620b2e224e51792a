// Maps items through an async function with at most `limit` calls under way at once, keeping
// the items' order in the results: for work such as reading files, where starting all of it at
// once would run out of descriptors.
export async function mapAtMost(items, limit, fn) {
  const results = new Array(items.length);
  let next = 0;
  const worker = async () => {
    while (next < items.length) {
      const at = next++;
      results[at] = await fn(items[at], at);
    }
  };
  await Promise.all(Array.from({ length: Math.min(Math.max(1, limit), items.length) }, worker));
  return results;
}
