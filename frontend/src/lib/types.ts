export const MessageLevel = Object.freeze({
  INFO: 'info',
  WARNING: 'warning',
  ERROR: 'error',
} as const);
export type MessageLevel = (typeof MessageLevel)[keyof typeof MessageLevel];

export const FieldType = Object.freeze({
  TEXT: 'Text',
  PASSWORD: 'Password',
  EMAIL: 'Email',
  URL: 'Url',
  PHONE: 'Phone',
  NUMBER: 'Number',
  DATE: 'Date',
  TIME: 'Time',
  DATETIME: 'DateTime',
  NOTES: 'Notes',
  SPLIT: 'Split',
} as const);
export type FieldType = (typeof FieldType)[keyof typeof FieldType];

export interface SidebarSection {
  section_id: number;
  section_title: string;
}

export interface Field {
  field_id: number;
  field_title: string;
  field_type: FieldType;
  field_value: string;
}
