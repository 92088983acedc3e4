/*
 * Which restaurant an order operation works for. The reads, the new rows and the daily sequence
 * each look the restaurant up in their own order of keys; where the keys agree (as the sign-in
 * keeps them) all three give the same id.
 */
import { useAuthStore } from './authStore';

function stored(key: string): string {
  try {
    return localStorage.getItem(key) || '';
  } catch {
    return '';
  }
}

/** The signed-in restaurant for reads: the auth store's id, else "auth.restaurant_id", else "restaurant.id"; "" when none. */
export function signedInRestaurantId(): string {
  const { restaurantId } = useAuthStore.getState();
  if (restaurantId) return restaurantId;
  return stored('auth.restaurant_id') || stored('restaurant.id');
}

/** The owner of a new order row: "auth.restaurant_id", else "restaurant.id"; "" when none. */
export function newOrderRestaurantId(): string {
  return stored('auth.restaurant_id') || stored('restaurant.id');
}

/** The key of the daily order sequence: as a new row's owner, else "default_restaurant". */
export function sequenceRestaurantKey(): string {
  return newOrderRestaurantId() || 'default_restaurant';
}

/** An id as typed or pulled: surrounding single or double quotes removed, then trimmed. */
export function stripQuotes(id: string): string {
  return id.trim().replace(/^['"]+|['"]+$/g, '').trim();
}
