import { useLayoutEffect, useRef } from 'react';

// The value of the last committed render, for callbacks that are made once and handed to
// memoized children: they read the current state without being made again when it changes.
export function useLatest<T>(value: T): { readonly current: T } {
  const ref = useRef(value);
  useLayoutEffect(() => {
    ref.current = value;
  });
  return ref;
}
