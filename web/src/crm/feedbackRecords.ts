/*
 * The feedback screen's arithmetic: the rating a review counts with, the GOOD and BAD filters, the
 * summary over all reviews, and the order a review belongs to.
 */
import type { Row } from '../shell/bridge/nativeTypes';

export type FeedbackFilter = 'ALL' | 'GOOD' | 'BAD';
export const FEEDBACK_FILTERS: readonly FeedbackFilter[] = ['ALL', 'GOOD', 'BAD'];

export const CATEGORY_RATINGS = [
  { key: 'food_rating', label: '🍔 Food Quality' },
  { key: 'service_rating', label: '💁 Service Speed' },
  { key: 'ambiance_rating', label: '✨ Ambiance' },
] as const;

/** A stored rating that counts: a number above 0 (empty and 0 mean "not given"). */
function givenRating(value: unknown): number | null {
  if (value === undefined || value === null || value === '') return null;
  const number = Number(value);
  return Number.isFinite(number) && number !== 0 ? number : null;
}

/** The overall rating, else the food rating, else 5. */
export function ratingOf(review: Row): number {
  return givenRating(review.rating) ?? givenRating(review.food_rating) ?? 5;
}

export function filterReviews(reviews: Row[], filter: FeedbackFilter): Row[] {
  if (filter === 'GOOD') return reviews.filter((review) => ratingOf(review) >= 4);
  if (filter === 'BAD') return reviews.filter((review) => ratingOf(review) <= 2);
  return reviews;
}

const mean = (values: number[]) => (values.length === 0 ? 0 : values.reduce((sum, value) => sum + value, 0) / values.length);

export interface FeedbackSummary {
  count: number;
  average: number;
  categories: Array<{ key: string; label: string; average: number }>;
}

/** Always over every review, whatever the filter shows. */
export function summarizeReviews(reviews: Row[]): FeedbackSummary {
  return {
    count: reviews.length,
    average: mean(reviews.map(ratingOf)),
    categories: CATEGORY_RATINGS.map(({ key, label }) => ({
      key,
      label,
      average: mean(reviews.map((review) => givenRating(review[key])).filter((value): value is number => value !== null)),
    })),
  };
}

/** The order a review belongs to, or null for none ("manual" or empty). */
export function reviewOrderId(review: Row): string | null {
  const id = review.order_id;
  if (id === undefined || id === null) return null;
  const text = String(id);
  return text === '' || text === 'manual' ? null : text;
}

/** "Order Number: #" and the order id's last four characters in capitals. */
export const orderButtonLabel = (orderId: string) => `Order Number: #${orderId.slice(-4).toUpperCase()}`;
