import { useState } from 'react';
import { flushSync } from 'react-dom';
import { VettedText } from '../lib/vetted_text';

// The text an input shows and its vetting queue, kept while the view lives. A refusal's answer is
// drawn at once, not at React's next render: a key that comes between the answer and that render
// would otherwise be typed into the text with the refused character still in it.
export function useVettedText(vet: (text: string) => Promise<boolean>): [string, VettedText] {
  const [shown, set_shown] = useState('');
  const [vetted] = useState(
    () =>
      new VettedText(vet, (text, answered) => {
        if (answered) flushSync(() => set_shown(text));
        else set_shown(text);
      }),
  );
  return [shown, vetted];
}
