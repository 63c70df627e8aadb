/** The colour roles a chip or a notice takes. */
export type Tone = 'neutral' | 'accent' | 'success' | 'warning' | 'danger' | 'info';
