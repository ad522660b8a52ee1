from abc import ABC, abstractmethod

from .models import Order

DEFAULT_CURRENCY = "EUR"


class PaymentGateway(ABC):
    @abstractmethod
    def charge(self, order: Order, amount: float) -> bool:
        ...


class CardGateway(PaymentGateway):
    def __init__(self, api_key: str):
        self.__api_key = api_key

    def charge(self, order: Order, amount: float) -> bool:
        return amount > 0


def pay(order: Order, gateway: PaymentGateway) -> bool:
    return gateway.charge(order, order.total())
