// Values a test goes on to read: a missing one fails the test where it is taken, with its name.

/** The value itself; throws, failing the test, when it is absent. */
export function present<T>(value: T | null | undefined, what = 'the value'): T {
  if (value === undefined || value === null) throw new Error(`${what} is missing`);
  return value;
}
