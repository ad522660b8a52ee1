from .models import Customer, Item, Order
from .payments import PaymentGateway


class ShopService:
    orders: dict[int, Order]

    def __init__(self, gateway: PaymentGateway):
        self.gateway = gateway
        self.orders = {}

    def place(self, customer: Customer, items: list[Item]) -> Order:
        order = Order(customer)
        for item in items:
            order.add(item)
        return order

    @staticmethod
    def version() -> str:
        return "1"
