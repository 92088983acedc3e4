// Clause builders for data-bridge queries. Each builder returns plain data in the shape the
// core's query language reads, so clauses can be logged, compared and sent as they are.
import type { ConditionOperator, GroupCondition, QueryCondition, WhereCondition } from './nativeTypes';

/** An operator and its value, before a field is attached by `Q.where`. */
export interface Comparison {
  operator: ConditionOperator;
  value: unknown;
}

export interface SortClause {
  type: 'sortBy';
  field: string;
  direction: string;
}

export interface LimitClause {
  type: 'limit';
  value: number;
}

/** The columns a read answers with, for screens that draw a few columns of many rows. */
export interface ColumnsClause {
  type: 'columns';
  names: string[];
}

export type Clause = QueryCondition | SortClause | LimitClause | ColumnsClause;

/** A group member may also be a bare {field, operator, value}, which is promoted to a where clause. */
export type GroupMember = QueryCondition | (Comparison & { field: string });

function isComparison(value: unknown): value is Comparison {
  return value !== null && typeof value === 'object' && 'operator' in value;
}

function isCondition(value: unknown): value is QueryCondition {
  if (value === null || typeof value !== 'object') return false;
  const type = (value as { type?: unknown }).type;
  return type === 'where' || type === 'and' || type === 'or';
}

function where(field: string, value: unknown): WhereCondition {
  if (isComparison(value)) return { type: 'where', field, ...value } as WhereCondition;
  if (value === null) return { type: 'where', field, operator: 'isNull', value: null };
  return { type: 'where', field, operator: 'eq', value };
}

function group(type: 'and' | 'or', members: Array<GroupMember | GroupMember[]>): GroupCondition {
  const conditions = members.flat(1).map((member) => (isCondition(member) ? member : where(member.field, member)));
  return { type, conditions };
}

export const Q = {
  eq: (value: unknown): Comparison =>
    value === null ? { operator: 'isNull', value: null } : { operator: 'eq', value },
  notEq: (value: unknown): Comparison =>
    value === null ? { operator: 'isNotNull', value: null } : { operator: 'neq', value },
  gt: (value: unknown): Comparison => ({ operator: 'gt', value }),
  gte: (value: unknown): Comparison => ({ operator: 'gte', value }),
  lt: (value: unknown): Comparison => ({ operator: 'lt', value }),
  lte: (value: unknown): Comparison => ({ operator: 'lte', value }),
  like: (value: unknown): Comparison => ({ operator: 'like', value }),
  oneOf: (list: unknown[]): Comparison => ({ operator: 'in', value: list }),
  notIn: (list: unknown[]): Comparison => ({ operator: 'notIn', value: list }),
  between: (low: unknown, high: unknown): Comparison => ({ operator: 'between', value: [low, high] }),
  where,
  and: (...members: Array<GroupMember | GroupMember[]>): GroupCondition => group('and', members),
  or: (...members: Array<GroupMember | GroupMember[]>): GroupCondition => group('or', members),
  sortBy: (field: string, direction: unknown = 'asc'): SortClause => ({
    type: 'sortBy',
    field,
    direction: typeof direction === 'string' ? direction.toUpperCase() : 'ASC',
  }),
  take: (n: number): LimitClause => ({ type: 'limit', value: n }),
  columns: (...names: string[]): ColumnsClause => ({ type: 'columns', names }),
  asc: 'ASC' as const,
  desc: 'DESC' as const,
  /** Makes "%" and "_" match literally; the core's LIKE uses backslash as its escape character. */
  sanitizeLikeString: (text: string): string => text.replace(/[%_]/g, (ch) => `\\${ch}`),
};
